#include "core/Texts.h"

#include <cstdio>

namespace qnfat {} // namespace qnfat
