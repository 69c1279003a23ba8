// A fixed-capacity queue for one thread (the file engine's buffers waiting
// to be played). No allocation; full and empty are programming errors.
#pragma once

#include <cstddef>
#include <stdexcept>

namespace vorn {

template <typename T, std::size_t N>
class Fifo
{
public:
    void push_back(const T& value)
    {
        if (count_ == N)
            throw std::runtime_error("Fifo is full");
        items_[tail_] = value;
        tail_ = (tail_ + 1) % N;
        ++count_;
    }

    T pop_front()
    {
        if (count_ == 0)
            throw std::runtime_error("Fifo is empty");
        T value = items_[head_];
        items_[head_] = T{};
        head_ = (head_ + 1) % N;
        --count_;
        return value;
    }

    T& front() { return items_[head_]; }
    std::size_t count() const { return count_; }

private:
    T items_[N]{};
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
    std::size_t count_ = 0;
};

}  // namespace vorn
