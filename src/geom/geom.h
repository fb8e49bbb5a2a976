// The whole package in one include.
#pragma once

#include "geom/desktop.h"
#include "geom/layout.h"
#include "geom/monitor_move.h"
#include "geom/place.h"
#include "geom/point.h"
#include "geom/rect.h"
#include "geom/segment.h"
#include "geom/side.h"
