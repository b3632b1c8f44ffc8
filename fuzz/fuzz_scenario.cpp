// The simulator's scenario file (STATE/scenario.json), which tests and demos write by hand.

#include "FuzzInput.h"
#include "Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Result<Scenario> scenario = Scenario::fromJson(FuzzInput(data, size).rest());
    if (!scenario.ok())
        require(!scenario.error().isEmpty());
    return 0;
}
