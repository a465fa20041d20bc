#include "platform/object.h"

#include <cstring>

#include "platform/object_box.h"
#include "platform/ui/xaml.h"

namespace platform {
// Anchors the type information of runtime objects in the platform library.
Object::~Object() = default;

namespace {

// Private to this library: how unbox recognises its own boxes.
struct IObjectBox : IInspectable {
    static constexpr GUID iid{0x5B0E3C51, 0x7A2D, 0x4E8F, {0x9C, 0x61, 0x2F, 0x44, 0x8A, 0x13, 0xD7, 0x02}};
    virtual std::shared_ptr<Object> object() const = 0;

protected:
    ~IObjectBox() = default;
};

class ObjectBox final : public implements<ObjectBox, IObjectBox> {
public:
    explicit ObjectBox(std::shared_ptr<Object> object) : object_(std::move(object)) {}
    std::shared_ptr<Object> object() const override { return object_; }

    HRESULT GetIids(ULONG* count, GUID** iids) override {
        if (!count || !iids) return E_POINTER;
        *count = 0;
        *iids = nullptr;
        return S_OK;
    }
    HRESULT GetRuntimeClassName(HSTRING* name) override {
        if (!name) return E_POINTER;
        const char* text = "Platform.Object";
        if (auto d = std::dynamic_pointer_cast<Windows::UI::Xaml::DependencyObject>(object_)) text = d->RuntimeClassName();
        std::u16string wide = toUtf16(text);
        return WindowsCreateString(wide.data(), static_cast<UINT32>(wide.size()), name);
    }
    HRESULT GetTrustLevel(TrustLevel* level) override {
        if (!level) return E_POINTER;
        *level = BaseTrust;
        return S_OK;
    }

private:
    std::shared_ptr<Object> object_;
};

}  // namespace

com_ptr<IInspectable> box(std::shared_ptr<Object> object) {
    if (!object) return nullptr;
    return make_com<ObjectBox>(std::move(object));
}

std::shared_ptr<Object> unbox(IInspectable* pointer) {
    if (!pointer) return nullptr;
    com_ptr<IObjectBox> b;
    check_hresult(pointer->QueryInterface(IObjectBox::iid, b.put_void()));
    return b->object();
}

}  // namespace platform
