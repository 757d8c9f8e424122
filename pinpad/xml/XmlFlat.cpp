/*
 * Turns untyped handles back into documents, elements and attributes and forwards each call to the
 * matching method. A handle is the object's own address, so handles taken from a tree die with
 * that tree. Element and attribute calls that may run out of memory are wrapped so that the
 * shortage comes back as an ordinary failure result. Callers create or load first, link elements
 * and attributes into a tree, and close the document last.
 */
#include "xml/XmlFlat.h"

#include <new>

#include "xml/CXMLDoc.h"

namespace {

// The casts check nothing: a handle must come from a call that returns that kind of object, as an
// element passed for an attribute would be read with the wrong layout.
CXMLDoc* AsDoc(void* h) { return static_cast<CXMLDoc*>(h); }
CXMLNode* AsNode(void* h) { return static_cast<CXMLNode*>(h); }
CXMLProperty* AsProp(void* h) { return static_cast<CXMLProperty*>(h); }

// Runs f, turning a shortage of memory into fallback: nothing throws out of the flat interface.
template <class R, class F>
R Guarded(R fallback, F f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return fallback;
    }
}

}  // namespace

void* Doc_LoadXML(const char* path) {
    auto* doc = new (std::nothrow) CXMLDoc();
    // A document that failed to load is deleted here, so the caller gets either a loaded one or
    // NULL.
    if (doc && !doc->LoadXML(path)) {
        delete doc;
        doc = nullptr;
    }
    return doc;
}

void* Doc_SetXMLData(const unsigned char* data, uint32_t length) {
    auto* doc = new (std::nothrow) CXMLDoc();
    if (doc && !doc->SetXMLData(data, length)) {
        delete doc;
        doc = nullptr;
    }
    return doc;
}

int Doc_SaveXML(void* doc, const char* path) { return doc ? AsDoc(doc)->SaveXML(path) : 0; }

void* Doc_FindRootNode(void* doc) { return doc ? AsDoc(doc)->FindRootNode() : nullptr; }

void Doc_CloseHandle(void** doc) {
    if (!doc) return;
    // Deleting NULL does nothing, so closing the same variable twice is harmless. Other copies of
    // the handle are not reset and must not be used again.
    delete AsDoc(*doc);
    *doc = nullptr;
}

void* Node_CreateNode(const char* name, int nameLength, const char* value, int valueLength) {
    auto* node = new (std::nothrow) CXMLNode();
    if (node) {
        node->SetNodeName(name, nameLength);
        node->SetNodeValue(value, valueLength);
    }
    return node;
}

void* Prop_CreateProperty(const char* name, int nameLength, const char* value, int valueLength) {
    auto* property = new (std::nothrow) CXMLProperty();
    if (!property) return nullptr;
    property->SetName(name, nameLength);
    // The value lives on the heap, so setting it can throw while the attribute has no other owner
    // yet; it is deleted here before NULL is returned. Element text sits in a fixed array, so
    // Node_CreateNode has no such step.
    try {
        property->SetValue(value, valueLength);
    } catch (const std::bad_alloc&) {
        delete property;
        return nullptr;
    }
    return property;
}

void Node_InsertProperty(void* node, void* property) {
    if (node) AsNode(node)->InsertProperty(AsProp(property));
}
void Node_SetNodeValue(void* node, const char* text, int length) {
    if (node) AsNode(node)->SetNodeValue(text, length);
}
void Node_SetNodeName(void* node, const char* text, int length) {
    if (node) AsNode(node)->SetNodeName(text, length);
}
int Node_GetNodeData(void* node, const char* prefix, char* out) {
    return node ? Guarded(0, [&] { return AsNode(node)->GetNodeData(prefix, out); }) : 0;
}
// Only overwrites the link: the element that followed before is not freed, so the caller must keep
// hold of it.
void Node_SetNextNode(void* node, void* next) {
    if (node) AsNode(node)->SetNextNode(AsNode(next));
}
void* Node_GetNextNode(void* node) { return node ? AsNode(node)->GetNextNode() : nullptr; }
void* Node_FindProperty(void* node, const char* name) { return node ? AsNode(node)->FindProperty(name) : nullptr; }
void* Node_FindChildNode(void* node, const char* name) { return node ? AsNode(node)->FindChildNode(name) : nullptr; }
int Node_SetNodeData(void* node, const char* text, int length) {
    return node ? Guarded(0, [&] { return AsNode(node)->SetNodeData(text, length); }) : 0;
}
void Node_RemoveAllChild(void* node) {
    if (node) AsNode(node)->RemoveAllChild();
}
void Node_RemoveChild(void* node, void* child) {
    if (node) AsNode(node)->RemoveChild(AsNode(child));
}
void Node_InsertChild(void* node, void* child) {
    if (node) AsNode(node)->InsertChild(AsNode(child));
}
void* Node_GetFirstChild(void* node) { return node ? AsNode(node)->GetFirstChild() : nullptr; }
const char* Node_GetValue(void* node) { return node ? AsNode(node)->GetValue() : nullptr; }
const char* Node_GetName(void* node) { return node ? AsNode(node)->GetName() : nullptr; }

void Prop_SetNextProperty(void* property, void* next) {
    if (property) AsProp(property)->SetNextProperty(AsProp(next));
}
// A value without double quotes gives 0 and leaves the old name and value. A shortage of memory
// also gives 0, but by then the new name is set and the old value is gone.
int Prop_SetPropData(void* property, const char* text, int) {
    return property ? Guarded(0, [&] { return AsProp(property)->SetPropData(text); }) : 0;
}
int Prop_GetProperData(void* property, char* out) {
    return property ? Guarded(0, [&] { return AsProp(property)->GetProperData(out); }) : 0;
}
void* Prop_GetNextProperty(void* property) { return property ? AsProp(property)->GetNextProperty() : nullptr; }
// The pointer is to the attribute's own buffer, which the next Prop_SetValue frees.
const char* Prop_GetValue(void* property) { return property ? AsProp(property)->GetValue() : nullptr; }
const char* Prop_GetName(void* property) { return property ? AsProp(property)->GetName() : nullptr; }
void Prop_SetValue(void* property, const char* text, int length) {
    // Guarded has to return something, hence the unused true. A shortage of memory shows only in
    // Prop_GetValue returning NULL afterwards.
    if (property) Guarded(false, [&] { AsProp(property)->SetValue(text, length); return true; });
}
void Prop_SetName(void* property, const char* text, int length) {
    if (property) AsProp(property)->SetName(text, length);
}
