// What the updater tests make at run time: a test certificate authority with a
// server certificate for 127.0.0.1 (openssl), and minisign key pairs with the
// signatures they make (minisign). Nothing here is a release key.
#pragma once

#include <filesystem>
#include <string>

namespace korva::updater::testing {

struct TestCa {
  std::filesystem::path ca_cert;      // trust this one
  std::filesystem::path server_cert;  // for 127.0.0.1 and localhost
  std::filesystem::path server_key;
};

// A fresh authority and server certificate under `dir`.
TestCa make_test_ca(const std::filesystem::path& dir);

struct SigningKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string pubkey;  // the public key file, base64: the updater setting's form
};

// A minisign key pair without a password, under `dir`, files named `name`.
SigningKey make_signing_key(const std::filesystem::path& dir, const std::string& name);

// Signs `file`: prehashed ("ED", minisign's default) or the legacy "Ed" form.
// Answers the signature file's text.
std::string sign_file(const SigningKey& key, const std::filesystem::path& file, const std::string& trusted_comment,
                      bool legacy = false);

// Runs a shell command quietly; true when it exits 0.
bool run_quietly(const std::string& command);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace korva::updater::testing
