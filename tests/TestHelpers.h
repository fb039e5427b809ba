#pragma once

#include "Dither.h"
#include "Driving.h"
#include "Parameters.h"

#include <cmath>
#include <vector>

/** The tests drive the processor with the same host-like helpers as the tools. */
namespace test
{
using Driving::getParameter;
using Driving::layoutOf;
using Driving::prepare;
using Driving::processInBlocks;
using Driving::rms;
using Driving::setParameter;
using Driving::sine;
using ::ditherPeak;
} // namespace test
