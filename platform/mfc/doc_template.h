#pragma once
// Document templates: a resource id (the document's strings, the frame's title and menu) with the
// classes of a document, its frame and its view. CMultiDocTemplate opens each new document in a
// frame of its own (an MDI child), named after the document ("<name>1", "<name>2", ...).
#include <string>

#include "platform/mfc/frame.h"

class CDocTemplate : public CCmdTarget {
public:
    // The parts of the resource string, separated by "\n".
    enum DocStringIndex { windowTitle, docName, fileNewName, filterName, filterExt, regFileTypeId, regFileTypeName };

    CDocTemplate(UINT id, const CRuntimeClass* docClass, const CRuntimeClass* frameClass,
                 const CRuntimeClass* viewClass);
    // Closes the documents still open.
    ~CDocTemplate() override;
    CDocTemplate(const CDocTemplate&) = delete;
    CDocTemplate& operator=(const CDocTemplate&) = delete;

    // A new document (path null) in a new frame, its view updated and shown; null when a part
    // could not be made (nothing is left behind). Documents are not read from files.
    virtual CDocument* OpenDocumentFile(LPCSTR path, BOOL makeVisible = TRUE) = 0;
    BOOL GetDocString(std::string& out, DocStringIndex index) const;

    CDocument* CreateNewDocument();
    // The frame for the document, with its view; null when it could not be made.
    CFrameWnd* CreateNewFrame(CDocument* doc);
    void AddDocument(CDocument* doc);
    void RemoveDocument(CDocument* doc);
    POSITION GetFirstDocPosition() const { return m_docs.GetHeadPosition(); }
    CDocument* GetNextDoc(POSITION& at) const { return static_cast<CDocument*>(m_docs.GetNext(at)); }

    const UINT m_nIDResource;
    // The menu of the resource id (null: none), the MDI frame's bar while one of the template's
    // documents is active; destroyed with the template.
    HMENU m_hMenuShared = nullptr;

protected:
    const CRuntimeClass* m_pDocClass;
    const CRuntimeClass* m_pFrameClass;
    const CRuntimeClass* m_pViewClass;
    CObList m_docs;
};

class CMultiDocTemplate : public CDocTemplate {
public:
    using CDocTemplate::CDocTemplate;
    CDocument* OpenDocumentFile(LPCSTR path, BOOL makeVisible = TRUE) override;

private:
    unsigned m_nUntitledCount = 0;
};
