#pragma once

#include <future>

namespace vyai::test {

/** Holds every thread that passes it until it is opened. */
class Gate
{
public:
    void pass() { m_opened.wait(); }
    void open() { m_open.set_value(); }

private:
    std::promise<void> m_open;
    std::shared_future<void> m_opened = m_open.get_future().share();
};

} // namespace vyai::test
