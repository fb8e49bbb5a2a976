// The app package's values now live in their own package, below every
// component that reports them; this header keeps the old include working.
#pragma once

#include "app/values/values.h"
