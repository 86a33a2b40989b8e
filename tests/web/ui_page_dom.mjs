// Just enough of a browser document for the page's panels to be built and clicked under Node:
// elements with children, text, attributes, events, and selects whose value follows their
// options, and the element with the focus. Canvases have no size, so plots skip drawing, as a hidden page does.

class FakeNode extends EventTarget {
  constructor() {
    super();
    this.parentNode = null;
    this.childNodes = [];
  }

  get firstChild() {
    return this.childNodes[0] || null;
  }

  get textContent() {
    return this.childNodes.map((child) => child.textContent).join('');
  }

  set textContent(value) {
    this.replaceChildren(new FakeText(String(value)));
  }

  append(...nodes) {
    for (const node of nodes) {
      const child = node instanceof FakeNode ? node : new FakeText(String(node));
      if (child.parentNode) child.remove();
      child.parentNode = this;
      this.childNodes.push(child);
      if (this.adopted) this.adopted(child);
    }
  }

  replaceChildren(...nodes) {
    for (const child of [...this.childNodes]) child.remove();
    this.append(...nodes);
  }

  after(...nodes) {
    const parent = this.parentNode;
    if (!parent) return;
    const following = parent.childNodes.slice(parent.childNodes.indexOf(this) + 1);
    for (const sibling of following) sibling.remove();
    parent.append(...nodes, ...following);
  }

  contains(node) {
    for (let at = node; at; at = at.parentNode) if (at === this) return true;
    return false;
  }

  remove() {
    if (!this.parentNode) return;
    const siblings = this.parentNode.childNodes;
    siblings.splice(siblings.indexOf(this), 1);
    this.parentNode = null;
  }
}

class FakeText extends FakeNode {
  constructor(data) {
    super();
    this.data = data;
  }

  get textContent() {
    return this.data;
  }
}

class FakeElement extends FakeNode {
  constructor(tag) {
    super();
    this.tagName = tag.toUpperCase();
    this.attributes = new Map();
    this.style = {};
    this.hidden = false;
    this.disabled = false;
    this.checked = false;
    this.selected = false;
    this.id = '';
    this.type = '';
    this.className = '';
    this.files = null;
    this.ownValue = '';
    const classes = new Set();
    this.classList = {
      add: (name) => classes.add(name),
      remove: (name) => classes.delete(name),
      toggle: (name, on) => (on ?? !classes.has(name) ? classes.add(name) : classes.delete(name)),
      contains: (name) => classes.has(name),
    };
  }

  get value() {
    if (this.tagName !== 'SELECT') return this.ownValue;
    const options = this.options;
    const chosen = options.find((option) => option.value === this.ownValue);
    return chosen ? chosen.value : (options[0] ? options[0].value : '');
  }

  set value(value) {
    this.ownValue = String(value);
  }

  get options() {
    return this.childNodes.filter((child) => child.tagName === 'OPTION');
  }

  adopted(child) {
    if (this.tagName === 'SELECT' && child.selected) this.ownValue = child.value;
  }

  setAttribute(name, value) {
    this.attributes.set(name, value);
    if (name === 'value') this.ownValue = value;
    if (name === 'id' || name === 'type') this[name] = value;
  }

  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }

  click() {
    this.dispatchEvent(new Event('click'));
  }

  // Focus follows the last call, as it does for a user who never clicks elsewhere.
  focus() {
    document.activeElement = this;
  }

  getContext() {
    return new Proxy({}, { get: () => () => {}, set: () => true });
  }

  getBoundingClientRect() {
    return { left: 0, top: 0, width: 0, height: 0 };
  }

  get clientWidth() {
    return 0;
  }

  get clientHeight() {
    return 0;
  }

  // Depth-first search by id, the only selector the tests need.
  find(id) {
    if (this.id === id) return this;
    for (const child of this.childNodes) {
      if (child instanceof FakeElement) {
        const found = child.find(id);
        if (found) return found;
      }
    }
    return null;
  }

  // All elements below with this tag.
  all(tag) {
    const found = [];
    for (const child of this.childNodes) {
      if (!(child instanceof FakeElement)) continue;
      if (child.tagName === tag.toUpperCase()) found.push(child);
      found.push(...child.all(tag));
    }
    return found;
  }
}

export function memoryStorage() {
  const items = new Map();
  return {
    get length() { return items.size; },
    key: (index) => [...items.keys()][index] ?? null,
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => items.set(key, String(value)),
    removeItem: (key) => items.delete(key),
    items,
  };
}

// Installs the document, window and the few globals the page's modules use.
export function installPageDom() {
  const window = new EventTarget();
  window.devicePixelRatio = 1;
  globalThis.window = window;
  globalThis.Node = FakeNode;
  globalThis.document = {
    createElement: (tag) => new FakeElement(tag),
    createTextNode: (data) => new FakeText(data),
    body: new FakeElement('body'),
  };
  document.activeElement = document.body;
  globalThis.ResizeObserver = class { observe() {} };
  globalThis.requestAnimationFrame = () => 0;
  globalThis.localStorage = memoryStorage();
  return window;
}
