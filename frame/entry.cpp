// The pieces every module shares beyond its own records: the library entry
// routine and the empty module init and deinit routines. Modules are built
// without the C runtime start-up, so this entry is the first code that runs.
#include "frame/module.h"

// The same in every module: the host stores its panel service table in
// entry 0 before it calls any gauge routine.
extern "C" {
constinit ImportEntry ImportTable[2] = {
    {.service_id = kPanelServicesId, .service_table = nullptr},
    {.service_id = 0,                .service_table = nullptr},
};
}

// Called by the Windows loader on attach, detach and thread events. It has
// nothing to set up and accepts every reason.
extern "C" int GAUGE_API DllMain(void*, uint32_t, void*) { return 1; }

namespace frame {

void GAUGE_API module_init() {}

// Kept apart from module_init (the build disables identical-code folding),
// so that modules that list both get two addresses.
void GAUGE_API module_deinit() { asm volatile(""); }

}  // namespace frame
