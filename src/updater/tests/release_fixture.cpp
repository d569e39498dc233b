#include "release_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "base/base64.h"

namespace korva::updater::testing {

namespace {

// Single quotes keep a path containing spaces as one shell word.
std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

void must(const std::string& command) {
  if (!run_quietly(command)) throw std::runtime_error("failed: " + command);
}

}  // namespace

bool run_quietly(const std::string& command) {
  // Output is discarded and stdin is read from /dev/null so that a tool never waits for input;
  // only an exit status of 0 from system counts as success.
  return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) == 0;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TestCa make_test_ca(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  TestCa ca{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  const auto ca_key = dir / "ca.key", csr = dir / "server.csr", ext = dir / "server.ext";
  must(fmt::format("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=korva test CA' -keyout {} -out {}",
                   q(ca_key), q(ca.ca_cert)));
  must(fmt::format("openssl req -new -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout {} -out {}",
                   q(ca.server_key), q(csr)));
  write_file(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
  must(fmt::format("openssl x509 -req -in {} -CA {} -CAkey {} -CAcreateserial -days 2 -extfile {} -out {}", q(csr),
                   q(ca.ca_cert), q(ca_key), q(ext), q(ca.server_cert)));
  return ca;
}

SigningKey make_signing_key(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::create_directories(dir);
  SigningKey k{dir / (name + ".pub"), dir / (name + ".key"), {}};
  // -W creates the secret key without a password, so later signing needs no prompt, and -f
  // overwrites an existing pair.
  must(fmt::format("minisign -G -f -W -p {} -s {}", q(k.public_file), q(k.secret_file)));
  // The whole public key file is kept base64-encoded, which is the form parse_public_key decodes.
  k.pubkey = base64::encode(read_file(k.public_file));
  return k;
}

std::string sign_file(const SigningKey& key, const std::filesystem::path& file, const std::string& trusted_comment,
                      bool legacy) {
  const auto sig = std::filesystem::path(file.string() + ".minisig");
  // -l produces the legacy signature, which signs the file itself ("Ed"). The trusted comment is
  // placed in single quotes, so it must not contain one.
  must(fmt::format("minisign -S {} -s {} -m {} -x {} -t '{}'", legacy ? "-l" : "", q(key.secret_file), q(file), q(sig),
                   trusted_comment));
  return read_file(sig);
}

}  // namespace korva::updater::testing
