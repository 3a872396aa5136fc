#include "failing_allocation.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

#include <dlfcn.h>
#include <pthread.h>

// Replaces this test program's operator new, so that a test can make one allocation of the
// plug-in fail where memory would run out. The allocation itself is left to the next
// definition (the C++ library's, or a sanitizer's), which also frees it.

namespace {

std::atomic<bool> g_armed{false};
std::atomic<bool> g_failed{false};
char g_threadName[16] = {};

bool onArmedThread()
{
    char name[16] = {};
    return pthread_getname_np(pthread_self(), name, sizeof name) == 0 && std::strcmp(name, g_threadName) == 0;
}

void* allocateAsUsual(std::size_t size)
{
    using NewFunction = void* (*)(std::size_t);
    static const auto next = reinterpret_cast<NewFunction>(dlsym(RTLD_NEXT, "_Znwm"));
    return next(size);
}

} // namespace

void* operator new(std::size_t size)
{
    if (g_armed.load(std::memory_order_relaxed) && onArmedThread() && g_armed.exchange(false))
    {
        g_failed.store(true);
        throw std::bad_alloc();
    }
    return allocateAsUsual(size);
}

namespace vyai::test {

void failNextAllocationOn(const char* threadName)
{
    std::strncpy(g_threadName, threadName, sizeof g_threadName - 1);
    g_failed.store(false);
    g_armed.store(true);
}

bool armedAllocationFailed()
{
    return g_failed.load();
}

} // namespace vyai::test
