// Start and stop of the whole library: each layer's start-up work (tables, hooks that
// lower layers call through) runs once, in dependency order.
#pragma once

// Idempotent; the application and the test programs call it before anything else.
void KXStartLibrary();
void KXStopLibrary();
