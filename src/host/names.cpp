/*
 * An entry passes only when its attribute equals kOrdinaryFile exactly.
 */
#include "host/names.h"

#include "platform/platform.h"

bool ListedFile(const struct ffblk &entry) { return entry.ff_attrib == kOrdinaryFile && entry.ff_name[0] != '.'; }
