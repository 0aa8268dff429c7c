// The configuration file of `qk42rt serve --config`: what good files give, defaults included,
// and the one message each bad file gets, naming the file, the line and the key.
#include "serve_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <sstream>

#include "config_files.h"

namespace qk42rt::server {
namespace {

using testing::ConfigFolder;
using testing::in_folder;

std::string this_host() {
    std::array<char, 256> name{};
    gethostname(name.data(), name.size() - 1);
    return name.data();
}

// Everything read from a file, on one line, so that a table can say what a file gives.
std::string summary(const ServeOptions& options) {
    std::ostringstream out;
    out << "http " << (options.http.enabled ? "" : "off ") << options.http.listen;
    if (!options.http.token_file.empty()) out << " token " << options.http.token_file;
    if (options.read_only) out << " read-only";
    for (const LineOptions& line : options.lines) {
        out << " | " << line.name << ' ' << line.device << " [";
        for (std::size_t i = 0; i < line.addresses.size(); ++i) {
            out << (i > 0 ? " " : "") << line.addresses[i];
        }
        out << "] " << line.poll_interval_ms << " ms";
    }
    if (const auto& mqtt = options.mqtt) {
        out << " | mqtt " << mqtt->broker << " base " << mqtt->base << " id " << mqtt->client_id;
        if (!mqtt->username.empty()) out << " user " << mqtt->username;
        if (!mqtt->password_file.empty()) out << " password " << mqtt->password_file;
        if (!mqtt->ca_file.empty()) out << " ca " << mqtt->ca_file;
        if (!mqtt->cert_file.empty()) out << " cert " << mqtt->cert_file << " " << mqtt->key_file;
        if (mqtt->discovery) out << " discovery";
        if (mqtt->insecure) out << " insecure";
    }
    return out.str();
}

class ServeConfig : public ::testing::Test {
  protected:
    ServeConfig() {
        folder_.write("token", "t0ken\n");
        folder_.write("password", "secret\n");
        folder_.write("shared-password", "secret\n", 0644);
        folder_.write("ca.pem", "-----BEGIN CERTIFICATE-----\n", 0644);
        folder_.write("client.pem", "-----BEGIN CERTIFICATE-----\n", 0644);
        folder_.write("client.key", "-----BEGIN PRIVATE KEY-----\n", 0640);
    }

    // Reads TEXT ("{dir}" standing for the folder) as gateway.toml.
    std::variant<ServeOptions, std::string> read(const std::string& text) {
        return read_serve_config(folder_.write("gateway.toml", in_folder(text, folder_.path())));
    }

    ConfigFolder folder_;
};

struct Good {
    const char* what;
    std::string text;
    std::string gives;  // summary(), "{dir}" for the folder
};

TEST_F(ServeConfig, GoodFilesGiveTheirSettingsAndTheDefaults) {
    const std::string host = this_host();
    const Good files[] = {
        {"one line: every default", "[[line]]\ndevice = \"/tmp/qk42\"\n",
         "http 127.0.0.1:8042 | line1 /tmp/qk42 [] 1000 ms"},
        {"every key", R"(
[http]
listen = "0.0.0.0:8080"
token_file = "{dir}/token"
read_only = true
enabled = true

[mqtt]
broker = "mqtts://broker.example:8884"
base = "plant/hall-3"
client_id = "gw-3"
username = "gateway"
password_file = "{dir}/password"
ca_file = "{dir}/ca.pem"
cert_file = "{dir}/client.pem"
key_file = "{dir}/client.key"
discovery = true
insecure = false

[[line]]
name = "bench"
device = "/dev/pts/7"
addresses = [1, 2, 8]
poll_interval_ms = 50

[[line]]
name = "Hall_2-b"
device = "tcp://[::1]:4001"
poll_interval_ms = 3600000

[[line]]
device = "rfc2217://moxa.lab:4002"
)",
         "http 0.0.0.0:8080 token {dir}/token read-only | bench /dev/pts/7 [1 2 8] 50 ms | "
         "Hall_2-b tcp://[::1]:4001 [] 3600000 ms | line3 rfc2217://moxa.lab:4002 [] 1000 ms | "
         "mqtt mqtts://broker.example:8884 base plant/hall-3 id gw-3 user gateway password "
         "{dir}/password ca {dir}/ca.pem cert {dir}/client.pem {dir}/client.key discovery"},
        {"MQTT to this machine: base and client id from the host name",
         "[mqtt]\nbroker = \"mqtt://localhost\"\n[[line]]\ndevice = \"/tmp/qk42\"\n",
         "http 127.0.0.1:8042 | line1 /tmp/qk42 [] 1000 ms | mqtt mqtt://localhost base qk42/" +
             host + " id qk42rt-" + host},
        {"plain MQTT beyond loopback when asked for, and no HTTP",
         "[http]\nenabled = false\n[mqtt]\nbroker = \"mqtt://192.0.2.1:1884\"\ninsecure = true\n"
         "base = \"a/b\"\nclient_id = \"c\"\n[[line]]\ndevice = \"/tmp/qk42\"\n",
         "http off 127.0.0.1:8042 | line1 /tmp/qk42 [] 1000 ms | mqtt mqtt://192.0.2.1:1884 base "
         "a/b id c insecure"},
        {"dotted keys and inline tables are the same TOML",
         "http.listen = \"[::1]:0\"\nline = [{device = \"/a\"}, {device = \"/b\", name = \"b\"}]\n",
         "http [::1]:0 | line1 /a [] 1000 ms | b /b [] 1000 ms"},
        {"a listener beyond loopback with a token, and nothing served over HTTP without one",
         "[http]\nenabled = false\nlisten = \"0.0.0.0:8042\"\n[mqtt]\nbroker = "
         "\"mqtt://[::1]\"\nbase = \"q\"\nclient_id = \"c\"\n[[line]]\ndevice = \"/a\"\n",
         "http off 0.0.0.0:8042 | line1 /a [] 1000 ms | mqtt mqtt://[::1] base q id c"},
    };
    for (const Good& file : files) {
        SCOPED_TRACE(file.what);
        const auto read_back = read(file.text);
        ASSERT_TRUE(std::holds_alternative<ServeOptions>(read_back))
            << std::get<std::string>(read_back);
        EXPECT_EQ(summary(std::get<ServeOptions>(read_back)),
                  in_folder(file.gives, folder_.path()));
    }
}

struct Bad {
    std::string text;
    std::string message;  // after the file's path; the whole message unless it ends early
};

constexpr const char* kLine = "[[line]]\ndevice = \"/tmp/qk42\"\n";

TEST_F(ServeConfig, BadFilesAreRefusedNamingFileLineAndKey) {
    const std::string line = kLine;
    const Bad files[] = {
        // The file itself.
        {"[[line]]\ndevice = \n", ":2: malformed TOML: "},
        {"[[line]]\ndevice = \"/a\"\ndevice = \"/b\"\n", ":3: malformed TOML: "},
        {"", ": line: no [[line]] table: name at least one line to serve"},
        {"line = []\n", ":1: line: empty: name at least one line to serve"},
        {"[line]\ndevice = \"/a\"\n", ":1: line: expected [[line]] tables, not a single [line]"},
        {"line = [\"/dev/pts/1\"]\n", ":1: line[1]: expected a table, not a string"},
        // Keys nobody reads, at any level.
        {(line + "[htpp]\nlisten = \"127.0.0.1:1\"\n"),
         ":3: htpp: unknown key (the file takes http, mqtt or line)"},
        {"[http]\nlisten = \"127.0.0.1:1\"\ntoken = \"x\"\n[[line]]\ndevice = \"/a\"\n",
         ":3: http.token: unknown key (http takes listen, token_file, read_only or enabled)"},
        {(line + "adress = [1]\n"),
         ":3: line[1].adress: unknown key (line[1] takes name, device, addresses or "
         "poll_interval_ms)"},
        {"[mqtt]\nbroker = \"mqtt://localhost\"\npassword = \"x\"\n[[line]]\ndevice = \"/a\"\n",
         ":3: mqtt.password: unknown key (mqtt takes broker, base, client_id, username, "
         "password_file, ca_file, cert_file, key_file, discovery or insecure)"},
        // Types.
        {"http = \"127.0.0.1:1\"\n[[line]]\ndevice = \"/a\"\n",
         ":1: http: expected a table, not a string"},
        {"[http]\nread_only = \"yes\"\n[[line]]\ndevice = \"/a\"\n",
         ":2: http.read_only: expected true or false, not a string"},
        {"[http]\nlisten = 8042\n[[line]]\ndevice = \"/a\"\n",
         ":2: http.listen: expected a string, not an integer"},
        {(line + "addresses = 1\n"), ":3: line[1].addresses: expected an array, not an integer"},
        {(line + "addresses = [1,\n  \"2\"]\n"),
         ":4: line[1].addresses: expected an integer, not a string"},
        {(line + "poll_interval_ms = 1000.0\n"),
         ":3: line[1].poll_interval_ms: expected an integer, not a floating-point number"},
        // The lines.
        {"[[line]]\nname = \"a\"\n",
         ":1: line[1].device: missing (a serial device, "
         "tcp://HOST:PORT or rfc2217://HOST:PORT)"},
        {(line + line + "\n[[line]]\nname = \"x\"\n"), ":6: line[3].device: missing"},
        {(line + "name = \"be nch\"\n"),
         ":3: line[1].name: \"be nch\" is not a name (letters, digits, - and _)"},
        {(line + "name = \"b\\u00e4nk\"\n"),
         ":3: line[1].name: \"b\xC3\xA4nk\" is not a name (letters, digits, - and _)"},
        {(line + "name = \"\"\n"), ":3: line[1].name: empty (leave the key out for its default)"},
        {"[[line]]\nname = \"bench\"\ndevice = \"/a\"\n[[line]]\nname = \"bench\"\ndevice = "
         "\"/b\"\n",
         ":5: line[2].name: \"bench\" is line[1]'s name too"},
        {"[[line]]\ndevice = \"/a\"\n[[line]]\nname = \"line1\"\ndevice = \"/b\"\n",
         ":4: line[2].name: \"line1\" is line[1]'s name too"},
        {"[[line]]\ndevice = \"/a\"\n[[line]]\ndevice = \"/a\"\n",
         ":3: line[2].device: \"/a\" is line[1]'s device too"},
        {"[[line]]\ndevice = \"tcp://moxa\"\n",
         ":2: line[1].device: bad device \"tcp://moxa\": expected HOST:PORT"},
        {"[[line]]\ndevice = \"com://3\"\n", ":2: line[1].device: bad device \"com://3\""},
        {"[[line]]\ndevice = \"/dev/\\u0000x\"\n",
         ":2: line[1].device: \"/dev/\\x00x\" holds a NUL character"},
        {(line + "addresses = [1, 9]\n"), ":3: line[1].addresses: 9 is no address (1 to 8)"},
        {(line + "addresses = [-9223372036854775808]\n"),
         ":3: line[1].addresses: -9223372036854775808 is no address (1 to 8)"},
        {(line + "addresses = [2, 2]\n"), ":3: line[1].addresses: 2 is given twice"},
        {(line + "addresses = []\n"),
         ":3: line[1].addresses: empty (leave it out to serve those that answer at start)"},
        {(line + "poll_interval_ms = 49\n"),
         ":3: line[1].poll_interval_ms: 49 is outside 50 to 3600000 ms"},
        {(line + "poll_interval_ms = 3600001\n"),
         ":3: line[1].poll_interval_ms: 3600001 is outside 50 to 3600000 ms"},
        // HTTP.
        {(line + "[http]\nlisten = \"localhost\"\n"),
         ":4: http.listen: \"localhost\": expected HOST:PORT"},
        {(line + "[http]\nlisten = \"0.0.0.0:8042\"\n"),
         ":4: http.listen: listening on 0.0.0.0 reaches beyond this machine: set token_file too "
         "(or listen on 127.0.0.1)"},
        {(line + "[http]\ntoken_file = \"{dir}/shared-password\"\n"),
         ":4: http.token_file: the token file {dir}/shared-password must not be readable"},
        {(line + "[http]\ntoken_file = \"{dir}/none\"\n"),
         ":4: http.token_file: cannot read the token file {dir}/none: No such file"},
        {(line + "[http]\nenabled = false\n"),
         ":4: http.enabled: false, and no [mqtt]: nothing would serve the lines"},
        // MQTT.
        {(line + "[mqtt]\nbase = \"a\"\n"),
         ":3: mqtt.broker: missing (mqtt://HOST[:PORT] or mqtts://HOST[:PORT])"},
        {(line + "[mqtt]\nbroker = \"tcp://localhost:1883\"\n"),
         ":4: mqtt.broker: bad broker \"tcp://localhost:1883\": expected mqtt://HOST[:PORT] or "
         "mqtts://HOST[:PORT]"},
        {(line + "[mqtt]\nbroker = \"mqtt://192.0.2.1\"\n"),
         ":4: mqtt.broker: plain mqtt:// to 192.0.2.1 would send the login and every reading "
         "unencrypted beyond this machine: use mqtts://, or accept that with insecure = true "
         "(--mqtt-insecure)"},
        {(line + "[mqtt]\nbroker = \"mqtt://localhost\"\nca_file = \"{dir}/ca.pem\"\n"),
         ":5: mqtt.ca_file: certificates are for mqtts:// only"},
        {(line + "[mqtt]\nbroker = \"mqtts://b\"\ncert_file = \"{dir}/client.pem\"\n"),
         ":5: mqtt.cert_file: a client certificate needs its key_file too"},
        {(line + "[mqtt]\nbroker = \"mqtts://b\"\nca_file = \"{dir}/none.pem\"\n"),
         ":5: mqtt.ca_file: cannot read the CA file {dir}/none.pem: No such file"},
        {(line + "[mqtt]\nbroker = \"mqtts://b\"\nusername = \"u\"\npassword_file = "
                 "\"{dir}/shared-password\"\n"),
         ":6: mqtt.password_file: the password file {dir}/shared-password may be read by others "
         "than its owner (mode 644): chmod 600 {dir}/shared-password"},
        {(line + "[mqtt]\nbroker = \"mqtts://b\"\nbase = \"plant/\"\n"),
         ":5: mqtt.base: \"plant/\" ends with /"},
        {(line + "[mqtt]\nbroker = \"mqtts://b\"\nbase = \"plant/+/x\"\n"),
         ":5: mqtt.base: \"plant/+/x\" holds a wildcard (+ or #)"},
        {(line + "[mqtt]\nbroker = \"mqtts://b\"\nbase = \"a\\u0000b\"\n"),
         ":5: mqtt.base: \"a\\x00b\" holds a NUL character"},
    };
    const std::string path = folder_.path() + "/gateway.toml";
    for (const Bad& file : files) {
        SCOPED_TRACE(file.text);
        const auto read_back = read(file.text);
        ASSERT_TRUE(std::holds_alternative<std::string>(read_back))
            << summary(std::get<ServeOptions>(read_back));
        const std::string want = path + in_folder(file.message, folder_.path());
        const std::string& got = std::get<std::string>(read_back);
        EXPECT_EQ(got.substr(0, want.size()), want);
        EXPECT_EQ(got.find('\n'), std::string::npos) << "one line";
    }
}

TEST_F(ServeConfig, AFileThatCannotBeReadIsNamed) {
    EXPECT_EQ(std::get<std::string>(read_serve_config(folder_.path() + "/none.toml")),
              folder_.path() + "/none.toml: cannot read: No such file or directory");
    EXPECT_EQ(std::get<std::string>(read_serve_config(folder_.path())),
              folder_.path() + ": is a directory");
}

// The example the Debian package installs beside the service reads as it says: read only, so
// that its /dev/ttyUSB0 is never opened here.
TEST(ServeConfigExample, TheInstalledExampleReads) {
    const auto read = read_serve_config(QK42RT_EXAMPLE_CONFIG);
    ASSERT_TRUE(std::holds_alternative<ServeOptions>(read)) << std::get<std::string>(read);
    const ServeOptions& options = std::get<ServeOptions>(read);
    ASSERT_EQ(options.lines.size(), 1u);
    EXPECT_EQ(options.lines[0].name, "bench");
    EXPECT_EQ(options.lines[0].addresses, (std::vector<int>{1, 2}));
    EXPECT_EQ(options.http.listen, "127.0.0.1:8042");
    EXPECT_FALSE(options.mqtt.has_value());
}

}  // namespace
}  // namespace qk42rt::server
