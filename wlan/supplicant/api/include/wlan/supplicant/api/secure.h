// Text and bytes that hold secrets (passwords, hashes): zeroed before their memory is freed or
// reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

void ybWipe(void* data, size_t length);

class ybSecureString {
 public:
  ybSecureString() = default;
  explicit ybSecureString(std::string_view text) { Assign(text); }
  ybSecureString(const ybSecureString& other) { Assign(other.View()); }
  ybSecureString& operator=(const ybSecureString& other) {
    if (this != &other) Assign(other.View());
    return *this;
  }
  ~ybSecureString() { Clear(); }

  void Assign(std::string_view text);
  void Clear();
  bool Empty() const { return text_.empty(); }
  size_t Size() const { return text_.size(); }
  const char* CStr() const { return text_.c_str(); }
  std::string_view View() const { return text_; }

 private:
  std::string text_;
};
