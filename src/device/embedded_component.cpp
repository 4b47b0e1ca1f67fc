// The libmtp component and its support library, compiled into the program as bytes.

#include "device/component_files.h"

// Emits assembly that places a file's bytes in read-only data, 16-byte aligned, between the global
// labels symbol_start and symbol_end. .previous returns to the section that was active before.
#define VANTREL_INCBIN(symbol, file)          \
    asm(".section .rodata\n"                  \
        ".balign 16\n"                        \
        ".global " #symbol "_start\n" #symbol \
        "_start:\n"                           \
        ".incbin \"" file                     \
        "\"\n"                                \
        ".global " #symbol "_end\n" #symbol   \
        "_end:\n"                             \
        ".previous\n")

// The file paths come from build-time macros.
VANTREL_INCBIN(vantrel_mtp_component, VANTREL_MTP_COMPONENT_FILE);
VANTREL_INCBIN(vantrel_mtp_support, VANTREL_MTP_SUPPORT_FILE);

// extern "C" matches the unmangled assembly labels. The end label lies one past the last byte.
extern "C" const unsigned char vantrel_mtp_component_start[], vantrel_mtp_component_end[];
extern "C" const unsigned char vantrel_mtp_support_start[], vantrel_mtp_support_end[];

namespace vantrel::device {

// Each vector copies the bytes between its start and end labels, so its size is end minus start.
ComponentImage EmbeddedComponentImage() {
    return {{vantrel_mtp_component_start, vantrel_mtp_component_end},
            {vantrel_mtp_support_start, vantrel_mtp_support_end}};
}

}  // namespace vantrel::device
