/*
 * DebugSink.h - where "debugger output" goes on Linux.
 *
 * Silent by default. With TOVRIK_DEBUG_OUTPUT=stderr in the environment every
 * line is also written to standard error. Tests capture the lines in memory.
 * One process-wide sink, shared by the provider and the tests that load it.
 */
#ifndef TOVRIK_DEBUG_SINK_H
#define TOVRIK_DEBUG_SINK_H

#include <string>
#include <vector>

void OutputDebugStringA(const char *text);
void OutputDebugStringW(const char16_t *text);

namespace debugsink {
// Starts keeping every line in memory (earlier captured lines are dropped).
void StartCapture();
void StopCapture();
// Hands out the lines captured so far and empties the capture.
std::vector<std::string> TakeCaptured();
} // namespace debugsink

#endif
