// The key-display font file: read whole, decrypted under the font key and checked against its digest.
#pragma once
#include <cstdio>
#include <string>

class CLoadFontMap {
public:
    // Loads the installed font file.
    CLoadFontMap();
    // Loads a font file at an explicit path (tests).
    explicit CLoadFontMap(const std::string& path);
    ~CLoadFontMap();
    CLoadFontMap(const CLoadFontMap&) = delete;
    CLoadFontMap& operator=(const CLoadFontMap&) = delete;

    // True only for an image that decrypted and matched the expected digest.
    bool IsUsable() const { return m_good == 1 && m_file != nullptr && m_buffer != nullptr && m_length != 0; }
    unsigned char* Image() const { return m_buffer; }
    unsigned int Length() const { return m_length; }

    // The installed font file under the install root.
    static std::string FontPath();

private:
    void Load(const std::string& path);

    FILE* m_file = nullptr;
    unsigned char* m_buffer = nullptr;
    unsigned int m_length = 0;
    int m_good = 1;
};
