/*
 * Checks both ends of running a FreeRDP client: rewriting its arguments before it starts, and
 * reading its log lines while it runs. translateArgs turns arguments, an optional zoom and a keep
 * flag into the client's arguments, with the password and the timeout handed back beside them, or
 * into an error. ConnectionWatch is fed log lines in order and remembers the connection state.
 * That state decides whether a later transport failure is passed on or reported as a refused
 * sign-in, and exitCode follows the same decision.
 */
#include <gtest/gtest.h>

#include "platform/linux/freerdp_adapter/client_args.h"
#include "platform/linux/freerdp_adapter/connection_watch.h"

namespace tvx::rdpclient {
namespace {

using Args = std::vector<std::string>;

TEST(ClientArgs, PasswordLeavesTheArgumentsForStandardInput) {
  // The space, the quotes and the two-byte UTF-8 letter must come back byte for byte, since no
  // shell or argument parsing lies between this value and the client's input.
  auto call = translateArgs({"/v:127.0.0.1:13389", "/u:worker", "/p:two words \"q\" \xc3\xa4", "/bpp:32"}, {}, false);
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->args, (Args{"/v:127.0.0.1:13389", "/u:worker", "/bpp:32", "/from-stdin"}));
  ASSERT_TRUE(call->password);
  EXPECT_EQ(*call->password, "two words \"q\" \xc3\xa4");
}

TEST(ClientArgs, NoPasswordNoStdin) {
  // Without a password /from-stdin must stay away too, or the client would be told to read one
  // that nobody supplies.
  auto call = translateArgs({"/v:h", "/u:x"}, {}, false);
  ASSERT_TRUE(call.ok());
  EXPECT_FALSE(call->password);
  EXPECT_EQ(call->args, (Args{"/v:h", "/u:x"}));
}

TEST(ClientArgs, PasswordLongerThanTheClientTakesIsRefused) {
  // The limit itself is still accepted; one byte more is an error instead of a password cut short.
  EXPECT_TRUE(translateArgs({"/p:" + std::string(maxPasswordBytes, 'a')}, {}, false).ok());
  auto call = translateArgs({"/p:" + std::string(maxPasswordBytes + 1, 'a')}, {}, false);
  ASSERT_FALSE(call.ok());
  EXPECT_NE(call.error().text().find("255 bytes"), std::string::npos);
}

TEST(ClientArgs, SpellingsOfTheNewerClient) {
  // A domain before the backslash becomes an argument of its own, placed before the user. An empty
  // domain, as in "\worker", and the user@domain form are left whole.
  struct Case {
    Args in;
    Args out;
  } cases[] = {
      {{"/kbd:layout:0x0410"}, {"/kbd:0x0410"}},
      {{"/gfx:AVC444:off,AVC420:off"}, {"/gfx:RFX"}},
      {{"/u:OFFICE\\worker"}, {"/d:OFFICE", "/u:worker"}},
      {{"/u:worker@office"}, {"/u:worker@office"}},
      {{"/u:\\worker"}, {"/u:\\worker"}},
      {{"/timeout:9320", "+fonts"}, {"/timeout:9320", "+fonts"}},
  };
  for (const auto& c : cases) {
    auto call = translateArgs(c.in, {}, false);
    ASSERT_TRUE(call.ok());
    EXPECT_EQ(call->args, c.out) << c.in[0];
  }
  // The timeout is read out as a number but also stays among the arguments, as the last case above
  // shows.
  EXPECT_EQ(translateArgs({"/timeout:9320"}, {}, false)->timeoutMs, 9320);
}

TEST(ClientArgs, SizesBecomeTheSessionAndTheScaledWindow) {
  // In the second case the two sizes change places: the session gets 932x600, and the window it is
  // scaled into is 932 * 1.5 = 1398 by 600 * 1.5 = 900. +dynamic-resolution has to go there,
  // because a session that follows the window would not keep its size.
  struct Case {
    const char* what;
    Args in;
    // Empty for full screen, where a smaller session gets a bare /smart-sizing and one of equal
    // size gets none.
    std::optional<double> zoom;
    bool keep;
    Args out;
  } cases[] = {
      {"sharp: pixel for pixel, following the window",
       {"/scale-desktop:100", "/size:1400x900", "/smart-sizing:1400x900", "+dynamic-resolution"}, 1.0, true,
       {"/scale-desktop:100", "/size:1400x900", "+dynamic-resolution"}},
      {"enlarged: the session kept, scaled into the window's pixels",
       {"/size:1398x900", "/smart-sizing:932x600", "+dynamic-resolution"}, 1.5, true,
       {"/size:932x600", "/smart-sizing:1398x900"}},
      {"enlarged without keeping the size: the session follows the window",
       {"/size:1398x900", "/smart-sizing:932x600", "+dynamic-resolution"}, 1.5, false,
       {"/size:1398x900", "+dynamic-resolution"}},
      {"full screen, enlarged",
       {"/size:1280x800", "/smart-sizing:640x400", "+f"}, std::nullopt, false,
       {"+f", "/size:640x400", "/smart-sizing"}},
      {"full screen, pixel for pixel",
       {"/size:1280x800", "/smart-sizing:1280x800", "+f"}, std::nullopt, false,
       {"+f", "/size:1280x800"}},
  };
  for (const auto& c : cases) {
    auto call = translateArgs(c.in, c.zoom, c.keep);
    ASSERT_TRUE(call.ok()) << c.what;
    EXPECT_EQ(call->args, c.out) << c.what;
  }
  EXPECT_FALSE(translateArgs({"/size:axb"}, {}, false).ok());
  EXPECT_FALSE(translateArgs({"/smart-sizing:0x10"}, {}, false).ok());
}

TEST(ClientArgs, ChannelsWithoutADeviceAreLeftOutWithOneLine) {
  struct Case {
    bool output, input;
    Args kept;
    std::string line;
  };
  // "/soundx" only shares its beginning with "/sound", so it must survive every case, while the
  // bare and the detailed forms both go.
  const Args asked{"/v:h", "/sound", "/sound:sys:alsa", "/microphone:sys:pulse", "/soundx", "/microphone"};
  for (const Case& c : {
           Case{true, true, asked, ""},
           Case{false, true, {"/v:h", "/microphone:sys:pulse", "/soundx", "/microphone"}, "without /sound"},
           Case{true, false, {"/v:h", "/sound", "/sound:sys:alsa", "/soundx"}, "without /microphone"},
           Case{false, false, {"/v:h", "/soundx"}, "no sound output or input can be opened here"},
       }) {
    Args args = asked;
    // Edits args in place and returns the line to report, or nothing when both directions can be
    // opened.
    auto line = leaveOutSound(args, c.output, c.input);
    EXPECT_EQ(args, c.kept) << c.output << c.input;
    ASSERT_EQ(line.has_value(), !c.line.empty()) << c.output << c.input;
    if (line) {
      EXPECT_NE(line->find(c.line), std::string::npos) << *line;
    }
  }
}

TEST(ClientArgs, ArgumentLines) {
  // Lines may end in \r\n or \n, blank ones are skipped, and the last needs no line end. The space
  // stays inside its argument.
  EXPECT_EQ(argumentLines("/v:a\r\n\n/p:x y\n/u:b"), (Args{"/v:a", "/p:x y", "/u:b"}));
  EXPECT_TRUE(argumentLines("").empty());
}

// The state after the arrow is the one that counts: after toMcs, state() gives
// CONNECTION_STATE_MCS_CONNECT.
constexpr const char* toNla =
    "[19:01:37:505] [1:2] [DEBUG][com.freerdp.core.connection] - rdp_client_transition_to_state "
    "CONNECTION_STATE_NEGO --> CONNECTION_STATE_NLA";
constexpr const char* toMcs =
    "[19:01:37:505] [1:2] [DEBUG][com.freerdp.core.connection] - rdp_client_transition_to_state "
    "CONNECTION_STATE_NLA --> CONNECTION_STATE_MCS_CONNECT";
constexpr const char* toActive =
    "[19:02:34:293] [1:2] [DEBUG][com.freerdp.core.connection] - rdp_client_transition_to_state "
    "CONNECTION_STATE_FINALIZATION --> CONNECTION_STATE_ACTIVE";
// The same failure line is fed in every state, so only the state before it can make the
// difference.
constexpr const char* transport =
    "[19:01:37:707] [1:2] [ERROR][com.freerdp.core] - transport_read_layer:freerdp_set_last_error_ex "
    "ERRCONNECT_CONNECT_TRANSPORT_FAILED [0x0002000D]";

TEST(ConnectionWatch, HangUpDuringNlaIsARefusedSignIn) {
  ConnectionWatch w;
  w.onLine(toNla);
  std::string out = w.onLine(transport);
  // The error code must be gone from the rewritten line, or a reader searching for it would still
  // see a transport failure.
  EXPECT_EQ(out.find("ERRCONNECT_"), std::string::npos) << out;
  EXPECT_NE(out.find("sign-in refused"), std::string::npos);
  EXPECT_TRUE(w.signInRefused());
  EXPECT_EQ(w.exitCode(exitTransportFailed), exitAuthFailure);
  // A client that ended well stays a success, even after a refusal was noted.
  EXPECT_EQ(w.exitCode(0), 0);
}

TEST(ConnectionWatch, TransportFailuresElsewhereStayAsTheyAre) {
  // Both states come after NLA, so having passed through it earlier must not turn the failure into
  // a refused sign-in.
  for (auto* before : {toMcs, toActive}) {
    ConnectionWatch w;
    w.onLine(toNla);
    w.onLine(before);
    EXPECT_EQ(w.onLine(transport), transport);
    EXPECT_FALSE(w.signInRefused());
    EXPECT_EQ(w.exitCode(exitTransportFailed), exitTransportFailed);
  }
  // No state line came at all, as when nothing listens on the port.
  ConnectionWatch refusedPort;
  EXPECT_EQ(refusedPort.onLine(transport), transport);
  EXPECT_EQ(refusedPort.exitCode(exitTransportFailed), exitTransportFailed);
}

TEST(ConnectionWatch, ActiveOnceTheSessionIsUp) {
  ConnectionWatch w;
  EXPECT_FALSE(w.active());
  w.onLine(toNla);
  w.onLine(toMcs);
  EXPECT_FALSE(w.active());
  EXPECT_EQ(w.state(), "CONNECTION_STATE_MCS_CONNECT");
  w.onLine(toActive);
  EXPECT_TRUE(w.active());
  EXPECT_EQ(w.exitCode(exitSessionLost), exitSessionLost);
}

}  // namespace
}  // namespace tvx::rdpclient
