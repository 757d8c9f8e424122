// The flat interface of the XML model over untyped handles. These are C++ functions on purpose:
// they exist only under their type-decorated names, so a lookup of the plain name finds nothing.
// Every function takes a NULL handle as "nothing there": it does nothing and returns NULL or 0.
#pragma once
#include <cstdint>

#include "PinpadExport.h"

// A new document from a file or from memory (the tree is read by Doc_FindRootNode), or NULL.
PINPAD_EXPORT void* Doc_LoadXML(const char* path);
PINPAD_EXPORT void* Doc_SetXMLData(const unsigned char* data, uint32_t length);
PINPAD_EXPORT int Doc_SaveXML(void* doc, const char* path);
PINPAD_EXPORT void* Doc_FindRootNode(void* doc);
// Deletes the document with its tree and sets *doc to NULL.
PINPAD_EXPORT void Doc_CloseHandle(void** doc);

// A new element or attribute with name and value set, or NULL. It is freed with the tree it is
// inserted into.
PINPAD_EXPORT void* Node_CreateNode(const char* name, int nameLength, const char* value, int valueLength);
PINPAD_EXPORT void* Prop_CreateProperty(const char* name, int nameLength, const char* value, int valueLength);

PINPAD_EXPORT void Node_InsertProperty(void* node, void* property);
PINPAD_EXPORT void Node_SetNodeValue(void* node, const char* text, int length);
PINPAD_EXPORT void Node_SetNodeName(void* node, const char* text, int length);
// out holds at least 10239 bytes; see CXMLNode::GetNodeData.
PINPAD_EXPORT int Node_GetNodeData(void* node, const char* prefix, char* out);
PINPAD_EXPORT void Node_SetNextNode(void* node, void* next);
PINPAD_EXPORT void* Node_GetNextNode(void* node);
PINPAD_EXPORT void* Node_FindProperty(void* node, const char* name);
PINPAD_EXPORT void* Node_FindChildNode(void* node, const char* name);
PINPAD_EXPORT int Node_SetNodeData(void* node, const char* text, int length);
PINPAD_EXPORT void Node_RemoveAllChild(void* node);
PINPAD_EXPORT void Node_RemoveChild(void* node, void* child);
PINPAD_EXPORT void Node_InsertChild(void* node, void* child);
PINPAD_EXPORT void* Node_GetFirstChild(void* node);
PINPAD_EXPORT const char* Node_GetValue(void* node);
PINPAD_EXPORT const char* Node_GetName(void* node);

PINPAD_EXPORT void Prop_SetNextProperty(void* property, void* next);
// length is not used: text is zero-terminated.
PINPAD_EXPORT int Prop_SetPropData(void* property, const char* text, int length);
// out holds at least 10239 bytes; see CXMLProperty::GetProperData.
PINPAD_EXPORT int Prop_GetProperData(void* property, char* out);
PINPAD_EXPORT void* Prop_GetNextProperty(void* property);
PINPAD_EXPORT const char* Prop_GetValue(void* property);
PINPAD_EXPORT const char* Prop_GetName(void* property);
PINPAD_EXPORT void Prop_SetValue(void* property, const char* text, int length);
PINPAD_EXPORT void Prop_SetName(void* property, const char* text, int length);
