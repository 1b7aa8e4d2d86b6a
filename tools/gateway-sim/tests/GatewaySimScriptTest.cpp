// Scripted status sequences, scripted reference numbers, and the script's syntax errors.
#include "tools/gateway-sim/Script.h"
#include "tools/gateway-sim/tests/SimTestSupport.h"

namespace simtest {
namespace {

class GatewaySimScript : public SimulatorTest {
 protected:
  Answer Ask(Endpoint endpoint, const std::string& operation, const std::string& argument) {
    return ReadAnswer(Call(sim(), endpoint, operation, argument).body);
  }
  // Asks about the same number n times. Each ask moves along the scripted list, and the last
  // status repeats once the list is spent.
  std::vector<int> Statuses(Endpoint endpoint, const std::string& operation, const std::string& reference, int n) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) out.push_back(Ask(endpoint, operation, reference).Status());
    return out;
  }
};

// Rules are tried in order, so the last rule, having no match=, covers every declaration the first
// two miss. match= works quoted or unquoted.
TEST_F(GatewaySimScript, SendsAnswerTheirSequenceAndRejectionsStay) {
  StartSimulator(
      "# the first rule that matches a declaration applies\n"
      "document match=\"<P_52>111</P_52>\" send=101,101,301 status=302,200\n"
      "document match=<P_52>222</P_52> send=401\n"
      "document status=301,303,200\n");
  const auto with_tax = [](const std::string& tax) {
    std::string d = WithBlock(Declaration(), PersonalBlock());
    // Replaces the 16-character <P_52>750</P_52>, so the three declarations differ only in that
    // value.
    d.replace(d.find("<P_52>750</P_52>"), 16, "<P_52>" + tax + "</P_52>");
    return gatewaysim::Base64Encode(d);
  };
  // Sends of the same bytes go through the send list; 101 carries no reference number.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Sending the same bytes again moves along send=101,101,301.
    const Answer retry = Ask(Endpoint::GatewayTest, "sendUnsignDocument", with_tax("111"));
    EXPECT_EQ(retry.Status(), 101);
    EXPECT_EQ(retry.Get("statusOpis"), "Proszę o ponowne przesłanie dokumentu");
    EXPECT_FALSE(retry.Has("refId"));
  }
  // The third send gets 301 and a reference number, whose requestUPO answers follow
  // status=302,200, with 200 repeated.
  const Answer accepted = Ask(Endpoint::GatewayTest, "sendUnsignDocument", with_tax("111"));
  EXPECT_EQ(accepted.Status(), 301);
  EXPECT_EQ(Statuses(Endpoint::GatewayTest, "requestUPO", accepted.Get("refId"), 3), (std::vector<int>{302, 200, 200}));

  const Answer rejected = Ask(Endpoint::GatewayTest, "sendUnsignDocument", with_tax("222"));
  // send=401 rejects the declaration, and its number answers 401 on every later request.
  EXPECT_EQ(rejected.Status(), 401);
  EXPECT_EQ(rejected.Get("statusOpis"), "Weryfikacja negatywna - dokument niezgodny ze schematem xsd");
  EXPECT_EQ(Statuses(Endpoint::GatewayTest, "requestUPO", rejected.Get("refId"), 2), (std::vector<int>{401, 401}));

  const Answer other = Ask(Endpoint::GatewayTest, "sendUnsignDocument", with_tax("333"));
  // 333 matches neither match= rule, so the third rule's list 301,303,200 applies.
  EXPECT_EQ(Statuses(Endpoint::GatewayTest, "requestUPO", other.Get("refId"), 3), (std::vector<int>{301, 303, 200}));
}

TEST_F(GatewaySimScript, ScriptedReferenceNumbersLiveOnTheirService) {
  const std::string number = "5c30082903fea02a000000b01897de89";
  // The number is known only to the document service in production.
  StartSimulator("reference " + number + " service=document env=production status=200\n");
  // The gateway service does not know it; the document service answers with the UPO.
  const Answer gateway = Ask(Endpoint::GatewayProduction, "requestUPO", number);
  EXPECT_EQ(gateway.Status(), 300);
  // The document service in the test environment does not know it either.
  EXPECT_EQ(Ask(Endpoint::DocumentTest, "PobierzUpoPytanie", number).Status(), 300);
  const Answer document = Ask(Endpoint::DocumentProduction, "PobierzUpoPytanie", number);
  EXPECT_EQ(document.Status(), 200);
  // The UPO comes as XML text inside the answer and holds the number it was asked about.
  EXPECT_EQ(ReadAnswer(document.Get("upo")).Get("NumerReferencyjny"), number);

  // Rules added while it runs, with a template of their own.
  testsupport::WriteFile(state_ / "signed-upo.xml",
                         testsupport::ReadFile(testsupport::TestDataPath("upo/upo_prod_signed_jpk_mag.xml")));
  // Without env, the rule applies on the test gateway; upo= names the file written above by a
  // relative name.
  sim().AddRules("reference 00ff service=gateway status=102,200 upo=signed-upo.xml");
  // The first answer is 102, the next 200, with the signed template and the number filled in.
  EXPECT_EQ(Ask(Endpoint::GatewayTest, "requestUPO", "00ff").Status(), 102);
  const Answer signed_upo = Ask(Endpoint::GatewayTest, "requestUPO", "00ff");
  EXPECT_EQ(signed_upo.Status(), 200);
  EXPECT_NE(signed_upo.Get("upo").find("<ds:Signature"), std::string::npos);
  EXPECT_NE(signed_upo.Get("upo").find("<NumerReferencyjny>00ff</NumerReferencyjny>"), std::string::npos);
  // A number with a line break stays on its own line of the request log.
  EXPECT_EQ(Ask(Endpoint::GatewayTest, "requestUPO", "a\nfault=drop").Status(), 300);
  const std::string log = testsupport::ReadFile(state_ / "state/requests.log");
  EXPECT_NE(log.find(" ref=a?fault=drop fault=- "), std::string::npos) << log;
}

// ParseScript is called directly with a folder that does not exist, so upo=missing.xml cannot be
// read.
TEST(GatewaySimScriptSyntax, RefusesWhatItDoesNotUnderstand) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"documents status=200", "script line 1: unknown rule documents"},
      {"\n\ndocument status=200,abc", "script line 3: a status must be a number from 1 to 999"},
      {"document status=", "script line 1: an empty status list"},
      {"document colour=red", "script line 1: unknown document setting colour"},
      {"document match=\"open", "script line 1: unclosed quote"},
      {"reference", "script line 1: reference needs a number"},
      {"reference 12 env=staging", "script line 1: env must be test or production"},
      {"reference 12 upo=missing.xml", "script line 1: cannot read the UPO template"},
      {"fault", "script line 1: fault needs a kind"},
      {"fault explode", "script line 1: unknown fault explode"},
      {"fault delay", "script line 1: delay needs milliseconds"},
      {"fault delay=700000", "script line 1: delay must be a number from 0 to 600000"},
      {"fault drop=1", "script line 1: drop takes no value"},
      {"fault malformed=wrong", "script line 1: unknown malformed answer wrong"},
      {"fault drop endpoint=forms", "script line 1: unknown endpoint forms"},
      {"fault drop op=requestUPO endpoint=document", "script line 1: the operation is not one of that endpoint"},
      {"fault html=99", "script line 1: the HTTP status of html must be a number from 200 to 599"},
      {"fault trickle=0", "script line 1: the pause of trickle must be a number from 1 to 60000"},
      {"fault oversize=big", "script line 1: the length of oversize must be a number from 1 to 1073741824"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      gatewaysim::ParseScript(c.text, "/nonexistent");
      ADD_FAILURE() << "accepted";
    } catch (const gatewaysim::ScriptError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace simtest
