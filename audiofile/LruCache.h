// A bounded map that forgets its least recently used entry first. get and put
// both make their entry the most recently used. Not thread-safe: its owner
// locks around it.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace vorn {

template <class Key, class Value, class Hash = std::hash<Key>>
class LRUCache
{
public:
    struct CacheNode
    {
        Key key;
        Value value;
    };

    explicit LRUCache(std::size_t capacity) : capacity_(capacity) {}

    // A copy of the value, or nothing when the key is absent.
    std::optional<Value> get(const Key& key)
    {
        const auto found = index_.find(key);
        if (found == index_.end())
            return std::nullopt;
        nodes_.splice(nodes_.begin(), nodes_, found->second);
        return found->second->value;
    }

    // Adds or replaces the entry; past the capacity the least recently used
    // entry goes. When it throws, the cache is as it was.
    void put(const Key& key, Value value)
    {
        const auto found = index_.find(key);
        if (found != index_.end())
        {
            found->second->value = std::move(value);
            nodes_.splice(nodes_.begin(), nodes_, found->second);
            return;
        }
        nodes_.push_front(CacheNode{key, std::move(value)});
        try
        {
            index_.emplace(key, nodes_.begin());
        }
        catch (...)
        {
            nodes_.pop_front();
            throw;
        }
        if (nodes_.size() > capacity_)
        {
            index_.erase(nodes_.back().key);
            nodes_.pop_back();
        }
    }

    std::size_t size() const { return nodes_.size(); }
    std::size_t capacity() const { return capacity_; }

private:
    std::size_t capacity_;
    std::list<CacheNode> nodes_;  // most recently used first
    std::unordered_map<Key, typename std::list<CacheNode>::iterator, Hash> index_;
};

}  // namespace vorn
