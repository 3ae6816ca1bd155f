// A peer's response to a request the engine sent, as text: the request's Via, From, Call-ID
// and CSeq, its To with the peer's tag, the extra header lines and the body.
#pragma once

#include <map>
#include <string>

// The value of a header line of the text, by its full or its compact name; empty when absent.
inline std::string HeaderValue(const std::string& text, const std::string& name) {
  static const std::map<std::string, std::string> compact = {
      {"Via", "v"}, {"From", "f"}, {"To", "t"}, {"Call-ID", "i"}, {"Contact", "m"}};
  for (const std::string& n : {name, compact.count(name) ? compact.at(name) : name}) {
    const std::size_t at = text.find("\r\n" + n + ": ");
    if (at == std::string::npos) continue;
    const std::size_t start = at + n.size() + 4;
    return text.substr(start, text.find("\r\n", start) - start);
  }
  return {};
}

inline std::string AnswerTo(const std::string& request, int code, const std::string& extra = "",
                            const std::string& body = "", const std::string& tag = "peer9") {
  std::string to = HeaderValue(request, "To");
  if (to.find(";tag=") == std::string::npos) to += ";tag=" + tag;
  return "SIP/2.0 " + std::to_string(code) + " Answer\r\nVia: " + HeaderValue(request, "Via") +
         "\r\nFrom: " + HeaderValue(request, "From") + "\r\nTo: " + to + "\r\nCall-ID: " +
         HeaderValue(request, "Call-ID") + "\r\nCSeq: " + HeaderValue(request, "CSeq") + "\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
