// How much longer than on a quiet machine a test may wait for something
// before the wait counts as a failure. Every wait of the harness (RunUntil,
// the watchdog) stretches by it: a wait ends as soon as its condition holds,
// so a long limit costs nothing until something really is stuck. Tests
// without windows that bound how long a call may take stretch by it too.
#pragma once

namespace guitest {

// The sanitizer build runs every test several times slower than the plain
// one, and both slow down further on a machine busy with other work (a
// parallel build, the other half of the test run). TOVRIK_TEST_TIME_SCALE, a
// whole number from 1 to 100, multiplies the build's own factor for an
// unusually slow machine.
int TimeScale();

// ms stretched by TimeScale().
int Stretched(int ms);

}  // namespace guitest
