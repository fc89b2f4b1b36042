#pragma once

namespace tamrik {

// Large short-lived buffers (a subscription's body and its decodings, the lists
// of its servers, the secret file's text) are taken from the heap and reused
// there, instead of being mapped fresh and handed back one by one: every first
// touch of a fresh page is a fault, costly on virtual machines, and an import of
// thousands of servers passes tens of megabytes through such buffers. Called
// once, first thing in main.
void keepLargeBuffersInTheHeap();

}  // namespace tamrik
