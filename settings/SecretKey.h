#pragma once
#include <sodium.h>

#include <cstddef>

// The 32 bytes that seal the stored password. Kept out of swap where the system allows it, and
// wiped however they go, so that the key is in memory only while something holds it.
struct SecretKey {
    static constexpr std::size_t kSize = crypto_secretbox_KEYBYTES;
    unsigned char bytes[kSize];

    SecretKey() { sodium_mlock(bytes, sizeof bytes); }
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    // sodium_munlock wipes the bytes before it unlocks them, whether or not the lock was had.
    ~SecretKey() { sodium_munlock(bytes, sizeof bytes); }

    bool sameAs(const SecretKey& other) const {
        return sodium_memcmp(bytes, other.bytes, sizeof bytes) == 0;
    }
};
