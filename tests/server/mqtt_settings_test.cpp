// The MQTT settings shared by the command line and the configuration file: the broker's URL,
// plain text only to this machine, the password file, the defaults from the host name.
#include "mqtt_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>

#include "config_files.h"

namespace qk42rt::server {
namespace {

using testing::ConfigFolder;

struct Url {
    const char* url;
    bool tls;
    const char* host;
    int port;  // 0: refused
};

TEST(MqttBrokerUrl, GivesSchemeHostAndPortOrRefuses) {
    const Url urls[] = {
        {"mqtt://127.0.0.1", false, "127.0.0.1", 1883},
        {"mqtts://broker.example", true, "broker.example", 8883},
        {"mqtt://broker.example:1884", false, "broker.example", 1884},
        {"mqtts://broker.example:65535/", true, "broker.example", 65535},
        {"mqtt://[::1]", false, "::1", 1883},
        {"mqtts://[fe80::1%eth0]:8884", true, "fe80::1%eth0", 8884},
        {"mqtt://::1", false, "", 0},  // IPv6 only in brackets
        {"mqtt://", false, "", 0},
        {"mqtt://:1883", false, "", 0},
        {"mqtt://broker:0", false, "", 0},
        {"mqtt://broker:65536", false, "", 0},
        {"mqtt://broker:x", false, "", 0},
        {"mqtt://user:secret@broker", false, "", 0},
        {"mqtt://broker/topic", false, "", 0},
        {"MQTT://broker", false, "", 0},
        {"tcp://broker:1883", false, "", 0},
        {"broker:1883", false, "", 0},
        {"", false, "", 0},
    };
    for (const Url& url : urls) {
        SCOPED_TRACE(url.url);
        const auto parsed = parse_mqtt_broker(url.url);
        if (url.port == 0) {
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
            EXPECT_TRUE(std::get<std::string>(parsed).starts_with("bad broker \"" +
                                                                  std::string(url.url) + "\": "))
                << std::get<std::string>(parsed);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<MqttBroker>(parsed)) << std::get<std::string>(parsed);
        const MqttBroker& broker = std::get<MqttBroker>(parsed);
        EXPECT_EQ(broker.tls, url.tls);
        EXPECT_EQ(broker.host, url.host);
        EXPECT_EQ(broker.port, url.port);
    }
}

struct Setting {
    const char* what;
    MqttOptions mqtt;
    const char* refusal;  // the start of check_mqtt()'s message; empty: accepted
};

MqttOptions to(const char* broker) {
    MqttOptions mqtt;
    mqtt.broker = broker;
    return mqtt;
}

MqttOptions with(MqttOptions mqtt, void (*change)(MqttOptions&)) {
    change(mqtt);
    return mqtt;
}

TEST(MqttSettings, PlainTextOnlyToThisMachineOrWhenAskedFor) {
    ConfigFolder folder;
    const std::string own = folder.write("own", "secret\n", 0600);
    const std::string shared = folder.write("shared", "secret\n", 0644);
    const std::string group = folder.write("group", "secret\n", 0640);
    const auto password = [](const std::string& file) {
        MqttOptions mqtt = to("mqtts://broker.example");
        mqtt.username = "gateway";
        mqtt.password_file = file;
        return mqtt;
    };
    const Setting settings[] = {
        {"loopback by address", to("mqtt://127.0.0.1"), ""},
        {"loopback, any of 127/8", to("mqtt://127.3.2.1:1884"), ""},
        {"loopback over IPv6", to("mqtt://[::1]"), ""},
        {"loopback by name", to("mqtt://localhost"), ""},
        {"another machine in plain text", to("mqtt://192.0.2.1"),
         "--mqtt: plain mqtt:// to 192.0.2.1 would send the login and every reading unencrypted "
         "beyond this machine: use mqtts://, or accept that with insecure = true "
         "(--mqtt-insecure)"},
        {"another machine by name", to("mqtt://broker.example"),
         "--mqtt: plain mqtt:// to broker.example"},
        {"another machine in plain text, accepted",
         with(to("mqtt://192.0.2.1"), [](MqttOptions& m) { m.insecure = true; }), ""},
        {"another machine over TLS", to("mqtts://192.0.2.1"), ""},
        {"a password file of its owner's", password(own), ""},
        {"a password file anyone may read", password(shared),
         "--mqtt-password-file: the password file "},
        {"a password file its group may read", password(group),
         "--mqtt-password-file: the password file "},
        {"a password file that is not there", password(folder.path() + "/none"),
         "--mqtt-password-file: cannot read the password file "},
        {"a password file that is a folder", password(folder.path()),
         "--mqtt-password-file: the password file "},
        {"a password without a user",
         with(password(own), [](MqttOptions& m) { m.username.clear(); }),
         "--mqtt-password-file: a password needs a username too"},
        {"a certificate authority in plain text",
         with(to("mqtt://localhost"), [](MqttOptions& m) { m.ca_file = "/etc/ssl/ca.pem"; }),
         "--mqtt-ca-file: certificates are for mqtts:// only"},
        {"a client key without its certificate",
         with(to("mqtts://b"), [](MqttOptions& m) { m.key_file = "/k"; }),
         "mqtt.key_file: a client key needs its cert_file too"},
        {"a base with a wildcard", with(to("mqtts://b"), [](MqttOptions& m) { m.base = "lab/+"; }),
         "--mqtt-base: "},
        {"a base of the broker's own",
         with(to("mqtts://b"), [](MqttOptions& m) { m.base = "$SYS/x"; }), "--mqtt-base: "},
        {"a base ending in /", with(to("mqtts://b"), [](MqttOptions& m) { m.base = "lab/"; }),
         "--mqtt-base: \"lab/\" ends with /"},
        {"a base holding a NUL",
         with(to("mqtts://b"), [](MqttOptions& m) { m.base = std::string("a\0b", 3); }),
         "--mqtt-base: "},
    };
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.what);
        MqttOptions mqtt = setting.mqtt;
        const std::optional<std::string> refusal = check_mqtt(mqtt);
        if (std::string(setting.refusal).empty()) {
            EXPECT_EQ(refusal, std::nullopt);
        } else {
            ASSERT_TRUE(refusal.has_value());
            EXPECT_TRUE(refusal->starts_with(setting.refusal)) << *refusal;
        }
    }
}

TEST(MqttSettings, ThePasswordIsTheFirstLineWithoutItsEnd) {
    ConfigFolder folder;
    const std::pair<const char*, const char*> files[] = {
        {"secret", "secret"},
        {"secret\n", "secret"},
        {"secret\r\nsecond line\n", "secret"},
        {"with spaces  \n", "with spaces  "},
        {"\nsecret\n", ""},
        {"", ""},
    };
    for (const auto& [text, password] : files) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_EQ(read_mqtt_password(folder.write("password", text), error), password);
        EXPECT_EQ(error.empty(), std::string(password) != "") << error;
    }
}

TEST(MqttSettings, BaseAndClientIdDefaultToTheHostName) {
    std::array<char, 256> name{};
    ASSERT_EQ(gethostname(name.data(), name.size() - 1), 0);
    const std::string host = name.data();
    MqttOptions mqtt = to("mqtt://localhost");
    ASSERT_EQ(check_mqtt(mqtt), std::nullopt);
    EXPECT_EQ(mqtt.base, "qk42/" + host);
    EXPECT_EQ(mqtt.client_id, "qk42rt-" + host);

    MqttOptions given = to("mqtt://localhost");
    given.base = "plant/hall-3";
    given.client_id = "gw";
    ASSERT_EQ(check_mqtt(given), std::nullopt);
    EXPECT_EQ(given.base, "plant/hall-3");
    EXPECT_EQ(given.client_id, "gw");
}

}  // namespace
}  // namespace qk42rt::server
