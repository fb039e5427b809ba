// Forced into every file of the sanitized build that logs JUCE's assertions: one that
// fires logs its file and line, which fails the test, and the stack it fired from,
// which says whose call it was (ours, a wrapper's or a host's).
#pragma once

#include <sanitizer/common_interface_defs.h>

#define JUCE_LOG_CURRENT_ASSERTION           \
    juce::logAssertion (__FILE__, __LINE__); \
    __sanitizer_print_stack_trace();
