// services.h - the host's service tables and the function tables of the
// data set objects it hands to modules.
#ifndef TOV_HOST_CORE_SERVICES_H
#define TOV_HOST_CORE_SERVICES_H

#include "abi/tov_abi.h"

namespace tov::host {

// tables[T][E]; null where the host offers no such entry.
const tov_fn* const* ServiceTables();

extern const tov_dataset_ops kDataSetOps;
extern const tov_dsspec_ops kSpecOps;

}  // namespace tov::host

#endif
