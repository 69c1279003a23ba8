// Per-channel signal history for causal convolutions: `rows` rows of samples,
// each keeping at least `history` past samples before the block being written.
// When a row's end is reached the history is copied back to its start, so a
// tap at any delay up to `history` is one contiguous run of samples.
#pragma once

#include <algorithm>
#include <vector>

namespace vorn::neural {

class RowRing
{
public:
    void Init(int rows, int history, int maxBlock)
    {
        rows_ = rows;
        history_ = history;
        capacity_ = history + std::max(history, 4 * maxBlock);
        data_.assign(static_cast<size_t>(rows) * static_cast<size_t>(capacity_), 0.0f);
        pos_ = history;
    }

    void Clear()
    {
        std::fill(data_.begin(), data_.end(), 0.0f);
        pos_ = history_;
    }

    // Makes room for a block of n samples and returns its first column.
    int Prepare(int n)
    {
        if (pos_ + n > capacity_)
        {
            for (int r = 0; r < rows_; ++r)
            {
                float* row = Row(r);
                std::copy(row + pos_ - history_, row + pos_, row);
            }
            pos_ = history_;
        }
        return pos_;
    }
    void Commit(int n) { pos_ += n; }

    int Position() const { return pos_; }
    int Rows() const { return rows_; }
    int History() const { return history_; }
    float* Row(int r) { return data_.data() + static_cast<size_t>(r) * static_cast<size_t>(capacity_); }
    size_t Floats() const { return data_.size(); }

private:
    int rows_ = 0;
    int history_ = 0;
    int capacity_ = 0;
    int pos_ = 0;
    std::vector<float> data_;
};

}  // namespace vorn::neural
