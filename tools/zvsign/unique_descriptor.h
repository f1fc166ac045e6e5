// The owner of a file descriptor, for everything zvsign opens.
#pragma once

#include "platform/unique_resource.h"

#include <unistd.h>

namespace zvsign {

struct DescriptorTraits {
    using Value = int;
    static Value Empty() { return -1; }
    static bool IsHeld(Value descriptor) { return descriptor >= 0; }
    static void Close(Value descriptor) { close(descriptor); }
};

using UniqueDescriptor = platform::UniqueResource<DescriptorTraits>;

}  // namespace zvsign
