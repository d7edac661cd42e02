// A secure store in a temporary folder, with helpers that run one operation
// and give back its rc, error text and values.
#pragma once

#include "Interfaces/SecureStore/impl/rezozeve_internal.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/environment.h"

namespace zori_test {

// Sets or unsets an environment variable for the life of the object.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~EnvVar() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};


struct GetResult {
    int rc = 0;
    std::string text;   // collected error text
    std::string value;  // text or binary value
    bool plain = false;
    bool binary = false;
    rezozeveKeySource source = REZOZEVE_KEYSOURCE_DEFAULT;
    std::vector<unsigned char> stamp;
};

struct OpResult {
    int rc = 0;
    std::string text;
};

struct ConvertResult {
    int rc = 0;
    std::string text;
    int plain = 0, readable = 0, unreadable = 0;
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const char* ext) const { return dir_ + "/ZORI_KRO." + ext; }
    std::string dataFile() const { return path("DAT"); }

    OpResult put(const std::string& key, const char* value, bool plaintext = true);
    OpResult putBinary(const std::string& key, const std::vector<unsigned char>& value,
                       bool plaintext);
    OpResult remove(const std::string& key);
    // A plain-text put that leaves its lock file in place, held by this
    // process until removeLock.
    OpResult putKeepingTheLock(const std::string& key, const char* value);
    GetResult get(const std::string& key, bool noRepeat = true);
    ConvertResult convert(const unsigned char* newKey, const unsigned char* oldKey = nullptr);
    OpResult removeLock();

    std::unique_ptr<veldra_test::TempDir> tmp_;
    std::string dir_;
};

std::vector<unsigned char> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<unsigned char>& bytes);
bool fileExists(const std::string& path);
// A 92-byte key file of type 1 with the given key.
std::vector<unsigned char> keyFileBytes(const unsigned char* key);
// Runs a program, returns its exit status and standard output.
int runProgram(const std::vector<std::string>& args, std::string* out);

}  // namespace zori_test
