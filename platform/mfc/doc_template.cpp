#include "platform/mfc/doc_template.h"

#include "platform/mfc/app.h"
#include "platform/mfc/module_state.h"

CDocTemplate::CDocTemplate(UINT id, const CRuntimeClass* docClass, const CRuntimeClass* frameClass,
                           const CRuntimeClass* viewClass)
    : m_nIDResource(id),
      m_hMenuShared(CFrameWnd::LoadMenuResource(id)),
      m_pDocClass(docClass),
      m_pFrameClass(frameClass),
      m_pViewClass(viewClass) {}

CDocTemplate::~CDocTemplate() {
    while (!m_docs.IsEmpty()) {
        auto* doc = static_cast<CDocument*>(m_docs.GetHead());
        doc->OnCloseDocument();  // deletes a document of the framework
        RemoveDocument(doc);
    }
    if (m_hMenuShared) {
        ::DestroyMenu(m_hMenuShared);
    }
}

BOOL CDocTemplate::GetDocString(std::string& out, DocStringIndex index) const {
    char text[512] = {};
    AfxLoadString(m_nIDResource, text, sizeof text);
    std::string rest = text;
    for (int i = 0; i < index; ++i) {
        const size_t line = rest.find('\n');
        if (line == std::string::npos) {
            out.clear();
            return FALSE;
        }
        rest.erase(0, line + 1);
    }
    out = rest.substr(0, rest.find('\n'));
    return !out.empty();
}

void CDocTemplate::AddDocument(CDocument* doc) {
    m_docs.AddTail(doc);
    doc->m_pDocTemplate = this;
}

void CDocTemplate::RemoveDocument(CDocument* doc) {
    if (POSITION at = m_docs.Find(doc)) {
        m_docs.RemoveAt(at);
        doc->m_pDocTemplate = nullptr;
    }
}

CDocument* CDocTemplate::CreateNewDocument() {
    auto* doc = m_pDocClass ? dynamic_cast<CDocument*>(m_pDocClass->CreateObject()) : nullptr;
    if (doc) {
        doc->m_bAutoDelete = TRUE;
        AddDocument(doc);
    }
    return doc;
}

CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* doc) {
    auto* frame = m_pFrameClass ? dynamic_cast<CFrameWnd*>(m_pFrameClass->CreateObject()) : nullptr;
    if (!frame) {
        return nullptr;
    }
    CCreateContext context{m_pViewClass, doc, this};
    if (!frame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context)) {
        delete frame;  // no window: nothing else deletes it
        return nullptr;
    }
    frame->m_bAutoDelete = TRUE;
    return frame;
}

CDocument* CMultiDocTemplate::OpenDocumentFile(LPCSTR path, BOOL makeVisible) {
    if (path) {
        return nullptr;
    }
    CDocument* doc = CreateNewDocument();
    if (!doc) {
        return nullptr;
    }
    CFrameWnd* frame = CreateNewFrame(doc);
    if (!frame) {
        RemoveDocument(doc);
        delete doc;
        return nullptr;
    }
    std::string name;
    GetDocString(name, docName);
    doc->SetTitle(name + std::to_string(++m_nUntitledCount));
    if (!doc->OnNewDocument()) {
        frame->DestroyWindow();  // takes the view, and the document with its last view
        return nullptr;
    }
    frame->InitialUpdateFrame(doc, makeVisible);
    return doc;
}
