#pragma once

namespace vyai::test {

/**
 * Makes the next allocation by operator new on a thread of this name (at most 15
 * characters) throw std::bad_alloc, once; every other allocation goes on as usual.
 */
void failNextAllocationOn(const char* threadName);

/** True once the armed allocation has failed. */
bool armedAllocationFailed();

} // namespace vyai::test
