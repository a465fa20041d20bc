import arrayFrom from "../utils/arrayFrom";

export interface SelectElementManagerOptions {
  window?: Window;
}

const maxListHeight = 300;
const topmostZIndex = "2147483648";
const itemColor = "#1e1e1e";

// A native drop-down list opens in a window of its own, which a captured page never shows:
// single-choice lists get one drawn inside the page instead.
export default class SelectElementManager {
  private _window: Window;

  constructor(options?: SelectElementManagerOptions) {
    this._window = (options && options.window) || window;
    this._manageSelectElements = this._manageSelectElements.bind(this);
    this._window.setInterval(this._manageSelectElements, 250);
    // A select clicked before the timer has seen it (a page just loaded, a select just added)
    // is taken on the click's way down, so its own listener still hears that click.
    this._window.addEventListener("click", this._manageSelectElements, true);
    this._manageSelectElements();
  }

  private _manageSelectElements(): void {
    const selects = arrayFrom(this._window.document.querySelectorAll("select:not([multiple]):not([disabled])"));
    for (const select of selects) {
      if (select.hasAttributeNS("tavlin", "managed")) {
        continue;
      }
      select.setAttributeNS("tavlin", "managed", "true");
      select.addEventListener("click", () => {
        this._open(select as HTMLSelectElement);
      });
    }
  }

  private _wait(milliseconds: number): Promise<void> {
    return new Promise<void>((resolve) => {
      this._window.setTimeout(resolve, milliseconds);
    });
  }

  private async _open(select: HTMLSelectElement): Promise<void> {
    const pageWindow = this._window as any;
    const document = this._window.document;

    // Hiding the select for a moment closes a native list that the click may have opened.
    const display = select.style.display;
    select.style.display = "none";
    await this._wait(10);
    select.style.display = display;

    const container = document.createElement("tavlin-dropdown-container");
    const containerStyle = container.style;
    containerStyle.position = "fixed";
    containerStyle.top = "0";
    containerStyle.right = "0";
    containerStyle.bottom = "0";
    containerStyle.left = "0";
    containerStyle.zIndex = topmostZIndex;
    document.body.appendChild(container);

    const close = () => {
      if (container.parentNode === document.body) {
        document.body.removeChild(container);
      }
      select.removeEventListener("change", close);
      select.blur();
    };
    const stopPropagation = (event: Event) => {
      event.stopPropagation();
    };
    container.addEventListener("click", close);
    select.addEventListener("change", close);
    container.addEventListener("mousedown", stopPropagation);
    container.addEventListener("mouseup", stopPropagation);

    const rect = select.getBoundingClientRect();
    const list = document.createElement("tavlin-dropdown");
    const listStyle = list.style;
    const leftOffset = navigator.userAgent.indexOf("Firefox") !== -1 ? 1 : 0;
    listStyle.left = rect.left - leftOffset + "px";
    listStyle.width = rect.width + "px";
    listStyle.top = rect.top + rect.height + "px";
    listStyle.position = "absolute";
    listStyle.backgroundColor = "white";
    listStyle.display = "block";
    listStyle.boxShadow = "0 4px 10px rgba(0, 0, 0, .2)";
    listStyle.border = "1px solid #bcbcbc";
    listStyle.zIndex = topmostZIndex;
    listStyle.maxHeight = maxListHeight + "px";
    listStyle.overflow = "scroll";
    listStyle.textAlign = "left";
    container.appendChild(list);

    const selectStyle = pageWindow.getComputedStyle(select) as CSSStyleDeclaration;
    let selectedItem: HTMLElement | null = null;
    for (const option of arrayFrom(select.options)) {
      const item = document.createElement("tavlin-dropdown-option");
      item.innerText = option.innerText;
      const itemStyle = item.style;
      itemStyle.font = selectStyle.font;
      itemStyle.fontSize = selectStyle.fontSize;
      itemStyle.fontWeight = selectStyle.fontWeight;
      itemStyle.display = "block";
      itemStyle.padding = "6px 10px";
      itemStyle.color = itemColor;
      itemStyle.cursor = "default";
      if (!selectedItem && option.value === select.value) {
        selectedItem = item;
        item.setAttribute("selected", "true");
      }
      const highlight = () => {
        itemStyle.backgroundColor = "#1275ff";
        itemStyle.color = "white";
      };
      item.addEventListener("mouseenter", highlight);
      item.addEventListener("mouseleave", () => {
        itemStyle.backgroundColor = "unset";
        itemStyle.color = itemColor;
      });
      item.addEventListener("click", () => {
        highlight();
        select.value = option.value;
        select.dispatchEvent(new pageWindow.Event("input", { bubbles: true }));
        select.dispatchEvent(new pageWindow.Event("change", { bubbles: true }));
      });
      list.appendChild(item);
    }

    // The selected mark only shows where the list opened; the mouse takes over from there.
    const clearSelectedMark = () => {
      list.removeEventListener("mousemove", clearSelectedMark);
      if (selectedItem) {
        selectedItem.removeAttribute("selected");
      }
    };
    list.addEventListener("mousemove", clearSelectedMark);

    // The page behind the open list must not scroll.
    container.addEventListener("wheel", (event: Event) => {
      const target = event.target as Node;
      if (target !== list && !list.contains(target)) {
        event.preventDefault();
      }
    }, { passive: false });

    if (list.scrollHeight > maxListHeight && selectedItem && selectedItem.offsetTop > maxListHeight) {
      list.scrollTop = selectedItem.offsetTop;
    }
  }
}
