// Property paths, value texts and service URLs.
#include "mailbox/ews/props.h"

#include <gtest/gtest.h>

#include "base/date.h"
#include "mailbox/ews/service_url.h"
#include "mailbox/ews/soap.h"
#include "mailbox/model/const_mapi.h"

namespace oa::ews {
namespace {

using namespace oa::mailbox::ConstMAPI;

TEST(NamedProps, PublicStringsGoOutByNameAndComeBackByEitherForm) {
  NamedPropMap named;
  const int32_t id = named.IdFor(PS_PUBLIC_STRINGS, "HHEntryID");
  EXPECT_GE(id, 0x8000);
  EXPECT_EQ(named.IdFor("00020329-0000-0000-c000-000000000046", "HHEntryID"), id);
  EXPECT_NE(named.IdFor(PS_PUBLIC_STRINGS, "HHPath"), id);
  EXPECT_EQ(named.IdFor("not a guid", "x"), 0);
  const int32_t tag = static_cast<int32_t>((static_cast<uint32_t>(id) << 16) | PT_STRING8);

  pugi::xml_document doc;
  auto props = doc.append_child("t:AdditionalProperties");
  ASSERT_TRUE(AppendPropertyPath(props, tag, named));
  auto uri = props.first_child();
  EXPECT_EQ(Attr(uri, "DistinguishedPropertySetId"), "PublicStrings");
  EXPECT_EQ(Attr(uri, "PropertyName"), "HHEntryID");
  EXPECT_EQ(Attr(uri, "PropertyType"), "String");
  EXPECT_EQ(TagOfPath(uri, named), tag);

  pugi::xml_document echo;
  echo.load_string(
      R"(<t:ExtendedFieldURI PropertySetId="00020329-0000-0000-c000-000000000046" PropertyName="HHEntryID" PropertyType="String"/>)");
  EXPECT_EQ(TagOfPath(echo.first_child(), named), tag);
  echo.load_string(
      R"(<t:ExtendedFieldURI PropertySetId="00020329-0000-0000-c000-000000000046" PropertyName="Other" PropertyType="String"/>)");
  EXPECT_FALSE(TagOfPath(echo.first_child(), named));
}

TEST(PropertyPaths, PlainTagsByIdAndType) {
  NamedPropMap named;
  pugi::xml_document doc;
  auto props = doc.append_child("p");
  ASSERT_TRUE(AppendPropertyPath(props, 0x0FFB0102, named));
  EXPECT_EQ(Attr(props.first_child(), "PropertyTag"), "0x0FFB");
  EXPECT_EQ(Attr(props.first_child(), "PropertyType"), "Binary");
  EXPECT_EQ(TagOfPath(props.first_child(), named), 0x0FFB0102);
  EXPECT_FALSE(AppendPropertyPath(props, 0x00370048, named));  // no EWS type for it
  EXPECT_FALSE(
      AppendPropertyPath(props, static_cast<int32_t>(0x8123001E), named));  // never given out
}

TEST(Values, TextsRoundTripByType) {
  const std::vector<uint8_t> bytes{0, 10, 255, 1};
  EXPECT_EQ(ValueText(Variant::Binary(bytes), PR_ENTRYID), Base64Encode(bytes));
  EXPECT_EQ(ValueFromText(Base64Encode(bytes), PR_ENTRYID), Variant::Binary(bytes));
  EXPECT_EQ(ValueText(Variant::Long(-5), PR_CONTENT_COUNT), "-5");
  EXPECT_FALSE(ValueText(Variant::String("x"), PR_CONTENT_COUNT));
  EXPECT_EQ(ValueText(Variant::String("a&b"), PR_SUBJECT), "a&b");
  EXPECT_EQ(ValueFromText("7", PR_CONTENT_COUNT), Variant::Long(7));

  auto d = ParseDateTime("2026-03-01T09:00:00Z");
  ASSERT_TRUE(d);
  EXPECT_EQ(oa::UnixMillisFromDate(*d), 1772355600000);
  EXPECT_EQ(DateTimeText(*d), "2026-03-01T09:00:00Z");
  EXPECT_EQ(oa::UnixMillisFromDate(*ParseDateTime("2026-03-01T10:00:00.250+01:00")), 1772355600250);
  EXPECT_FALSE(ParseDateTime("yesterday"));
}

TEST(Codecs, Base64AndHex) {
  for (std::vector<uint8_t> b :
       {std::vector<uint8_t>{}, {1}, {1, 2}, {1, 2, 3}, {250, 251, 252, 253}})
    EXPECT_EQ(Base64Decode(Base64Encode(b)), b);
  EXPECT_EQ(Base64Encode({'M', 'a', 'n'}), "TWFu");
  EXPECT_FALSE(Base64Decode("TW#u"));
  EXPECT_EQ(HexEncode({0, 10, 255}), "000AFF");
  EXPECT_EQ(HexDecode("000aFF"), (std::vector<uint8_t>{0, 10, 255}));
  EXPECT_FALSE(HexDecode("ABC"));
  EXPECT_FALSE(HexDecode("GG"));
}

TEST(ServiceUrls, HostsHttpsAndLoopbackHttp) {
  std::string error;
  EXPECT_EQ(ServiceUrl("mail.example.com", &error), "https://mail.example.com/EWS/Exchange.asmx");
  EXPECT_EQ(ServiceUrl("https://ex.example.com/EWS/Exchange.asmx", &error),
            "https://ex.example.com/EWS/Exchange.asmx");
  EXPECT_EQ(ServiceUrl("http://127.0.0.1:8080/EWS/Exchange.asmx", &error),
            "http://127.0.0.1:8080/EWS/Exchange.asmx");
  EXPECT_EQ(ServiceUrl("http://[::1]:80/x", &error), "http://[::1]:80/x");
  EXPECT_FALSE(ServiceUrl("http://mail.example.com/EWS/Exchange.asmx", &error));
  EXPECT_NE(error.find("loopback"), std::string::npos);
  EXPECT_FALSE(ServiceUrl("http://10.0.0.1/EWS/Exchange.asmx", &error));
  EXPECT_FALSE(ServiceUrl("https://user:secret@mail.example.com/EWS/Exchange.asmx", &error));
  EXPECT_EQ(error.find("secret"), std::string::npos);
  EXPECT_FALSE(ServiceUrl("", &error));
  EXPECT_FALSE(ServiceUrl("mail example", &error));
  EXPECT_TRUE(IsLoopbackHost("127.8.9.10"));
  EXPECT_FALSE(IsLoopbackHost("128.0.0.1"));
}

}  // namespace
}  // namespace oa::ews
