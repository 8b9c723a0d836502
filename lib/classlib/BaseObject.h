#pragma once
// The root of the class library and of the main client's classes: a deleting destructor and
// one operation that orders an object against another (the root has no order and answers 0).
// CList::Sort calls the second operation of its elements.

class CBaseObject {
public:
    CBaseObject() = default;
    CBaseObject(const CBaseObject&) = default;
    CBaseObject& operator=(const CBaseObject&) = default;
    virtual ~CBaseObject() = default;

    // Negative, 0 or positive as this object sorts before, with or after `other`; `argument`
    // chooses the key for classes that sort by more than one.
    virtual int Compare(const CBaseObject* other, int argument) const {
        (void)other;
        (void)argument;
        return 0;
    }
};
