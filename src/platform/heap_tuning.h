#pragma once

namespace tamrik {

// Large short-lived buffers (a subscription's body and its decodings, the lists
// of its servers, the secret file's text) are taken from the heap and reused
// there, instead of being mapped fresh and handed back one by one: every first
// touch of a fresh page is a fault, costly on virtual machines, and an import of
// thousands of servers passes tens of megabytes through such buffers. All
// threads share the one heap, which grows in large steps. Called once, first
// thing in main, before any other thread exists.
void keepLargeBuffersInTheHeap();

// Those buffers stay with the process once freed, so after a step that passed
// hundreds of megabytes through them (an import of a large subscription, a
// sweep over its servers) the free part of the heap is handed back to the
// system, on the release thread behind whatever it is dropping already. Calls
// made while one is waiting count as one.
void giveFreeHeapBackSoon();

}  // namespace tamrik
