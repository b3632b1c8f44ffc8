#pragma once

// Hands the heap's free pages back to the system (glibc keeps what is freed for later use, so the
// memory of closed windows would otherwise stay counted against us); nothing elsewhere.
namespace HeapTrim {
void returnFreePages();
} // namespace HeapTrim
