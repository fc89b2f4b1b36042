#pragma once

namespace tamrik::test {

// A base port whose range of `width` ports on 127.0.0.1 has no listener right
// now, away from the product's own ranges so tests running in parallel do not
// meet; 0 when none was found.
int freeLoopbackRangeBase(int width = 41);

}  // namespace tamrik::test
