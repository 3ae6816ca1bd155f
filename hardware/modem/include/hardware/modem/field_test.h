// The modem's field-test status lines: the answers to the 28 "AT$...?" queries ("AT$GSM?" answers
// "$GSM: " and its line). Each line holds every field of its query with plausible values of a
// UMTS cell with a GSM neighbour; a test replaces a line to send some fields, empty fields or a
// malformed line, or removes it to have the query answer ERROR.
#pragma once

#include <map>
#include <string>

namespace modem {

struct FieldTest {
  // By query name ("$GSM", upper case): the text after "<name>: ".
  std::map<std::string, std::string> lines;
};

// The lines a freshly started modem answers with.
FieldTest DefaultFieldTest();

}  // namespace modem
