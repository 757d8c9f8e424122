// Two array helpers of the tree: a search by identity and an ordered insertion of many elements.
#pragma once
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

namespace UlvexTools {
namespace MyExtensions {

// Whether the array holds this very object (not merely an equal one).
template <class T>
bool containsObjectIdenticalTo(const std::vector<std::shared_ptr<T>>& array, const T* object) {
    for (const auto& element : array)
        if (element.get() == object) return true;
    return false;
}

// Inserts the elements of from, in their order, from index on. Throws std::out_of_range when
// index is past the end.
template <class T>
void insertObjectsFromArray(std::vector<T>& array, const std::vector<T>& from, size_t index) {
    if (index > array.size()) throw std::out_of_range("insertObjectsFromArray: index past the end");
    for (const T& element : from) array.insert(array.begin() + static_cast<std::ptrdiff_t>(index++), element);
}

}  // namespace MyExtensions
}  // namespace UlvexTools
