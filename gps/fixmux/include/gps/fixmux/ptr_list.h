// The driver's linked list: nodes from a pool of fixed-size chunks (20 nodes each) that goes back
// to the allocator only when the list is cleared or destroyed, and an element destructor called
// whenever an element leaves the list.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace gps::fixmux {

template <typename T>
class PtrList {
 public:
  using Destructor = std::function<void(T&)>;
  static constexpr size_t kNodesPerChunk = 20;

  explicit PtrList(Destructor destructor = nullptr) : destructor_(std::move(destructor)) {}
  ~PtrList() { Clear(); }
  PtrList(const PtrList&) = delete;
  PtrList& operator=(const PtrList&) = delete;

  void SetDestructor(Destructor destructor) { destructor_ = std::move(destructor); }

  // The new element, or null when no node can be had.
  T* PushFront(T value) {
    Node* node = TakeNode();
    if (node == nullptr) return nullptr;
    node->value.emplace(std::move(value));
    node->next = head_;
    head_ = node;
    if (tail_ == nullptr) tail_ = node;
    ++size_;
    return &*node->value;
  }

  T* PushBack(T value) {
    Node* node = TakeNode();
    if (node == nullptr) return nullptr;
    node->value.emplace(std::move(value));
    node->next = nullptr;
    if (tail_ != nullptr) tail_->next = node;
    else head_ = node;
    tail_ = node;
    ++size_;
    return &*node->value;
  }

  // Unlinks the element, runs the destructor and returns the node to the pool; false when the
  // element is not in the list.
  bool Remove(const T* element) {
    Node* previous = nullptr;
    for (Node* node = head_; node != nullptr; previous = node, node = node->next) {
      if (&*node->value != element) continue;
      Unlink(previous, node);
      return true;
    }
    return false;
  }

  // Removes every element for which `predicate(element)` holds; returns how many.
  template <typename Predicate>
  size_t RemoveIf(Predicate predicate) {
    size_t removed = 0;
    Node* previous = nullptr;
    Node* node = head_;
    while (node != nullptr) {
      Node* next = node->next;
      if (predicate(static_cast<const T&>(*node->value))) {
        Unlink(previous, node);
        ++removed;
      } else {
        previous = node;
      }
      node = next;
    }
    return removed;
  }

  // Removes every element, then gives the pool back.
  void Clear() {
    while (head_ != nullptr) Unlink(nullptr, head_);
    free_ = nullptr;
    chunks_.clear();
  }

  bool Contains(const void* element) const {
    for (const Node* node = head_; node != nullptr; node = node->next)
      if (static_cast<const void*>(&*node->value) == element) return true;
    return false;
  }

  // Walks the list; `fn` may remove the element it is given.
  template <typename Fn>
  void ForEach(Fn fn) {
    for (cursor_ = head_; cursor_ != nullptr;) {
      Node* node = cursor_;
      cursor_ = node->next;
      fn(*node->value);
    }
  }

  template <typename Predicate>
  T* FindIf(Predicate predicate) {
    for (Node* node = head_; node != nullptr; node = node->next)
      if (predicate(static_cast<const T&>(*node->value))) return &*node->value;
    return nullptr;
  }

  template <typename Predicate>
  bool Any(Predicate predicate) {
    return FindIf(predicate) != nullptr;
  }

  T* Front() { return head_ == nullptr ? nullptr : &*head_->value; }
  bool Empty() const { return head_ == nullptr; }
  size_t Size() const { return size_; }
  size_t PoolChunks() const { return chunks_.size(); }

 private:
  struct Node {
    Node* next = nullptr;
    std::optional<T> value;
  };

  Node* TakeNode() {
    if (free_ == nullptr) {
      std::unique_ptr<Node[]> chunk(new (std::nothrow) Node[kNodesPerChunk]);
      if (!chunk) return nullptr;
      for (size_t i = 0; i < kNodesPerChunk; ++i) {
        chunk[i].next = free_;
        free_ = &chunk[i];
      }
      chunks_.push_back(std::move(chunk));
    }
    Node* node = free_;
    free_ = node->next;
    return node;
  }

  void Unlink(Node* previous, Node* node) {
    if (previous != nullptr) previous->next = node->next;
    else head_ = node->next;
    if (tail_ == node) tail_ = previous;
    if (cursor_ == node) cursor_ = node->next;
    --size_;
    if (destructor_) destructor_(*node->value);
    node->value.reset();
    node->next = free_;
    free_ = node;
  }

  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  Node* cursor_ = nullptr;
  Node* free_ = nullptr;
  size_t size_ = 0;
  std::vector<std::unique_ptr<Node[]>> chunks_;
  Destructor destructor_;
};

}  // namespace gps::fixmux
