// LoadImageA and LoadBitmapA: bitmaps, icons and cursors from module resources or files.
#include <fstream>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/base/trace.h"
#include "platform/ui/dc.h"
#include "platform/ui/icons.h"
#include "platform/ui/resources.h"
#include "platform/win32/win_paths.h"

namespace zeq::ui {
namespace {

const TraceTag kTag("ui.images");

constexpr std::streamsize kMaxImageFile = 64 << 20;

// LR_LOADMAP3DCOLORS and LR_LOADTRANSPARENT on a colour table.
ColourTableHook TableHook(UINT flags) {
    if (!(flags & (LR_LOADMAP3DCOLORS | LR_LOADTRANSPARENT))) {
        return {};
    }
    return [flags](std::vector<Pixel>& colours, int firstIndex) {
        if (flags & LR_LOADMAP3DCOLORS) {
            const std::pair<Pixel, int> greys[] = {
                {0x808080, COLOR_3DSHADOW}, {0xC0C0C0, COLOR_3DFACE}, {0xDFDFDF, COLOR_3DLIGHT}};
            for (Pixel& c : colours) {
                for (const auto& [grey, index] : greys) {
                    if (c == grey) {
                        c = PixelOf(GetSysColor(index));
                        break;
                    }
                }
            }
        }
        if ((flags & LR_LOADTRANSPARENT) && static_cast<size_t>(firstIndex) < colours.size()) {
            colours[static_cast<size_t>(firstIndex)] =
                PixelOf(GetSysColor((flags & LR_LOADMAP3DCOLORS) ? COLOR_3DFACE : COLOR_WINDOW));
        }
    };
}

// Where an image comes from: a file's bytes, or a module resource's (kept by the store).
struct Source {
    std::vector<uint8_t> file;
    const std::vector<uint8_t>* data = nullptr;
    std::string key;  // names the image for LR_SHARED
};

bool ReadLinuxFile(const std::filesystem::path& path, Source& out) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamsize size = in ? static_cast<std::streamsize>(in.tellg()) : -1;
    if (size < 0 || size > kMaxImageFile) {
        SetLastError(size < 0 ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_DATA);
        return false;
    }
    out.file.resize(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(out.file.data()), size)) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    out.data = &out.file;
    out.key = path.string();
    return true;
}

bool ReadImageFile(LPCSTR name, Source& out) {
    std::filesystem::path path;
    if (!name || IS_INTRESOURCE(name) || win32::ToLinuxPath(name, path) != ERROR_SUCCESS) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    return ReadLinuxFile(path, out);
}

HBITMAP MakeBitmap(const Surface& image, int width, int height, UINT flags) {
    const int w = width ? width : image.Width();
    const int h = height ? height : image.Height();
    auto bitmap = std::make_shared<BitmapObject>(w, h, 32, (flags & LR_CREATEDIBSECTION) != 0);
    bitmap->dibSection = (flags & LR_CREATEDIBSECTION) != 0;
    Surface& s = *bitmap->surface;
    for (int y = 0; y < h; ++y) {
        const int sy = static_cast<int>((2LL * y + 1) * image.Height() / (2LL * h));
        for (int x = 0; x < w; ++x) {
            s.Row(y)[x] = image.At(static_cast<int>((2LL * x + 1) * image.Width() / (2LL * w)), sy);
        }
    }
    GdiGuard lk(GdiLock());
    return AddObject(bitmap) ? HandleOf<HBITMAP>(*bitmap) : nullptr;
}

HANDLE LoadBitmapImage(const Source& source, bool file, int width, int height, UINT flags) {
    const std::vector<uint8_t>& bytes = *source.data;
    std::shared_ptr<Surface> image = file ? ReadBmp(bytes.data(), bytes.size(), TableHook(flags))
                                          : ReadDib(bytes.data(), bytes.size(), TableHook(flags));
    if (!image) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return MakeBitmap(*image, width, height, flags);
}

// The entry nearest to the size, the deepest among equally near ones.
const IconEntry& Nearest(const std::vector<IconEntry>& entries, int width, int height) {
    const IconEntry* best = &entries.front();
    auto distance = [&](const IconEntry& e) {
        return std::abs(e.width - width) + std::abs(e.height - height);
    };
    for (const IconEntry& e : entries) {
        if (distance(e) < distance(*best) ||
            (distance(e) == distance(*best) && e.bitCount > best->bitCount)) {
            best = &e;
        }
    }
    return *best;
}

HANDLE LoadIconImage(const Source& source, bool cursor, int width, int height, UINT flags) {
    const std::vector<uint8_t>& bytes = *source.data;
    std::optional<std::vector<IconEntry>> entries =
        ReadIconDirectory(bytes.data(), bytes.size(), cursor);
    if (!entries) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    if (flags & LR_DEFAULTSIZE) {
        width = width ? width : GetSystemMetrics(cursor ? SM_CXCURSOR : SM_CXICON);
        height = height ? height : GetSystemMetrics(cursor ? SM_CYCURSOR : SM_CYICON);
    }
    width = width ? width : entries->front().width;
    height = height ? height : entries->front().height;
    std::optional<IconImage> image =
        ReadIconImage(bytes.data(), bytes.size(), Nearest(*entries, width, height));
    if (!image) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return NewIcon(ScaleIcon(*image, width, height), !cursor, (flags & LR_SHARED) != 0);
}

// Shared icons and cursors: one handle per image and size.
using SharedKey = std::tuple<std::string, UINT, int, int>;
std::map<SharedKey, HANDLE>& SharedImages() {
    static auto* images = new std::map<SharedKey, HANDLE>;
    return *images;
}
std::mutex& SharedLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

HANDLE SystemImage(LPCSTR name, UINT type, int width, int height) {
    if (type == IMAGE_BITMAP || !IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const bool cursor = type == IMAGE_CURSOR;
    HICON icon = SystemIcon(cursor, LOWORD(name));
    if (!icon || (!width && !height)) {
        return icon;
    }
    // Another size than the system's: a new icon of its own.
    IconImage image;
    {
        GdiGuard lk(GdiLock());
        auto object = FindObject<IconObject>(icon, GdiKind::Icon);
        image = IconImage{object->colour, object->mask, object->hotspot};
    }
    return NewIcon(ScaleIcon(image, width ? width : height, height ? height : width), !cursor,
                   false);
}

}  // namespace

HBITMAP LoadBmpFile(const std::filesystem::path& path) {
    Source source;
    return ReadLinuxFile(path, source)
               ? static_cast<HBITMAP>(LoadBitmapImage(source, true, 0, 0, 0))
               : nullptr;
}

}  // namespace zeq::ui

using namespace zeq::ui;

HANDLE WINAPI LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int width, int height,
                         UINT flags) {
    if (type > IMAGE_CURSOR || width < 0 || height < 0 || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool file = (flags & LR_LOADFROMFILE) != 0;
    if (!file && !instance) {
        return SystemImage(name, type, width, height);
    }
    Source source;
    if (file) {
        if (!ReadImageFile(name, source)) {
            return nullptr;
        }
    } else {
        LPCSTR resourceType = type == IMAGE_BITMAP ? RT_BITMAP
                              : type == IMAGE_ICON ? RT_GROUP_ICON
                                                   : RT_GROUP_CURSOR;
        source.data = ResourceData(instance, name, resourceType);
        if (!source.data) {
            return nullptr;
        }
        source.key = ResourceFolder(instance).string() + "/" + ResourceKey(name);
    }
    if (type == IMAGE_BITMAP) {
        return LoadBitmapImage(source, file, width, height, flags);
    }
    if (!(flags & LR_SHARED)) {
        return LoadIconImage(source, type == IMAGE_CURSOR, width, height, flags);
    }
    std::lock_guard lk(SharedLock());
    const SharedKey key{source.key, type, width, height};
    auto it = SharedImages().find(key);
    if (it != SharedImages().end()) {
        return it->second;
    }
    HANDLE made = LoadIconImage(source, type == IMAGE_CURSOR, width, height, flags);
    if (made) {
        ZEQ_TRACE(kTag, "shared image %s", source.key.c_str());
        SharedImages().emplace(key, made);
    }
    return made;
}

HBITMAP WINAPI LoadBitmapA(HINSTANCE instance, LPCSTR name) {
    if (!instance) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);  // no system bitmaps
        return nullptr;
    }
    return static_cast<HBITMAP>(LoadImageA(instance, name, IMAGE_BITMAP, 0, 0, 0));
}
