// One attribute of an element: a name of at most 49 bytes and a value of any length.
#pragma once
#include <cstddef>
#include <string>

#include "PinpadExport.h"
#include "xml/XmlLimits.h"

class PINPAD_EXPORT CXMLProperty {
public:
    CXMLProperty();
    // Frees the value; the next attribute is the owner's to delete.
    virtual ~CXMLProperty();
    CXMLProperty(const CXMLProperty&) = delete;
    CXMLProperty& operator=(const CXMLProperty&) = delete;

    // Reads one name="value" pair from a zero-terminated text; 1 when a pair was read.
    int SetPropData(const char* text);
    // Reads the pair that starts in [text, text + length); consumed is set to the bytes used
    // (at least 1 unless the span holds only blanks). A pair whose value is not written in double
    // quotes is consumed and refused. True when a pair was read.
    bool ParsePair(const char* text, size_t length, size_t& consumed);

    void SetName(const char* text, int length);   // at most 49 bytes kept
    void SetValue(const char* text, int length);  // NULL text leaves no value
    const char* GetName() const { return m_name; }
    const char* GetValue() const { return m_value; }  // NULL when there is none
    CXMLProperty* GetNextProperty() const { return m_next; }
    void SetNextProperty(CXMLProperty* next) { m_next = next; }

    // Writes name="value" into out, which holds at least kMaxNodeText bytes, without a
    // terminating zero. Returns the bytes written, or 0 (nothing written) when out is NULL or the
    // text would be longer than kMaxNodeText.
    int GetProperData(char* out) const;
    // Appends name="value" to out.
    void AppendText(std::string& out) const;

private:
    char m_name[xmlmodel::kNameSize];
    char* m_value;
    CXMLProperty* m_next;
};
