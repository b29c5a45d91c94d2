#include "routing/element_text.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace hydmo {

namespace {
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
}  // namespace

ElementText::ElementText(std::istringstream& stream, std::initializer_list<const char*> nextElement)
    : stream_(stream), text_(stream.str()) {
  stream_.clear();
  const std::streamoff at = stream_.tellg();
  base_ = at < 0 ? text_.size() : static_cast<std::size_t>(at);
  text_.erase(0, base_);
  end_ = text_.size();
  for (const char* keyword : nextElement) {
    const std::size_t p = text_.find(keyword);
    if (p != std::string::npos && p < end_) end_ = p;
  }
  text_.resize(end_);
}

bool ElementText::Has(const std::string& key) const {
  return text_.find(key, pos_) != std::string::npos;
}

bool ElementText::SkipPast(const std::string& key) {
  const std::size_t p = text_.find(key, pos_);
  if (p == std::string::npos) return false;
  pos_ = p + key.size();
  return true;
}

void ElementText::SkipBlanks() {
  while (pos_ < end_ && IsBlank(text_[pos_])) ++pos_;
}

bool ElementText::ReadWord(std::string& word, bool cutAtParenthesis) {
  SkipBlanks();
  const std::size_t start = pos_;
  while (pos_ < end_ && !IsBlank(text_[pos_])) ++pos_;
  if (pos_ == start) return false;
  word = text_.substr(start, pos_ - start);
  if (cutAtParenthesis) {
    const std::size_t paren = word.find(')');
    if (paren != std::string::npos) word.resize(paren);
  }
  return true;
}

bool ElementText::ReadNumber(double& value) {
  SkipBlanks();
  const char* begin = text_.c_str() + pos_;
  char* stop = nullptr;
  const double v = std::strtod(begin, &stop);
  if (stop == begin || !std::isfinite(v)) return false;
  value = v;
  pos_ += static_cast<std::size_t>(stop - begin);
  return true;
}

bool ElementText::ReadInteger(int& value) {
  SkipBlanks();
  const char* begin = text_.c_str() + pos_;
  char* stop = nullptr;
  errno = 0;
  const long v = std::strtol(begin, &stop, 10);
  if (stop == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  pos_ += static_cast<std::size_t>(stop - begin);
  return true;
}

std::string ElementText::PeekWord() const {
  std::size_t p = pos_;
  while (p < end_ && IsBlank(text_[p])) ++p;
  std::size_t q = p;
  while (q < end_ && !IsBlank(text_[q])) ++q;
  return text_.substr(p, q - p);
}

void ElementText::Commit() {
  stream_.clear();
  stream_.seekg(static_cast<std::streamoff>(base_ + pos_));
}

}  // namespace hydmo
