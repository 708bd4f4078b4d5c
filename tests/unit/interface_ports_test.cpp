// Data strings of the COM and CAN sends: Base64 decoding that stops at the
// first "=" or character outside the alphabet.
#include <gtest/gtest.h>

#include <string>

#include "interface/interface.h"

namespace {

struct decode_case {
  const char* p_text;
  std::string str_bytes;
};

TEST(PortDataDecode, StopsAtPaddingOrForeignCharacter) {
  const decode_case arr_cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"AQID", std::string("\x01\x02\x03", 3)},
      {"/+8A", std::string("\xff\xef\x00", 3)},
      {"QUJDRA==QUJD", "ABCD"},   // data after the padding is not read
      {"QU*JD", "A"},             // two characters before the stop give one byte
      {"Q*UJD", ""},              // one character gives none
      {"QUJD RA==", "ABC"},       // a space is outside the alphabet
      {"QUJD-_", "ABC"},          // the URL-safe letters are too
  };
  for (const decode_case& c : arr_cases) {
    EXPECT_EQ(Interface::port_data_decode(c.p_text), c.str_bytes) << c.p_text;
  }
  EXPECT_EQ(Interface::port_data_decode(nullptr), "");
}

}  // namespace
