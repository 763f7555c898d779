// The copier program: what TessarineTool starts as its share's copier processes (see
// platform/posix/share_copier.h and copier_program.h). It links the SMB library and nothing of
// the desktop, so that each copier starts in about half the processor time.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/posix/copier_forker.h"
#include "platform/posix/share_copier.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], tessarine::kShareCopierOption) == 0)
        tessarine::EndShareCopier(tessarine::RunShareCopier(STDIN_FILENO, STDOUT_FILENO));
    if (argc == 2 && std::strcmp(argv[1], tessarine::kCopierForkerOption) == 0)
        tessarine::EndShareCopier(tessarine::RunCopierForker(STDIN_FILENO));
    std::fprintf(stderr, "tessarine-copier: started by TessarineTool, with %s\n",
                 tessarine::kShareCopierOption);
    return 2;
}
