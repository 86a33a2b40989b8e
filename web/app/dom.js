// A small element builder: the policy of the page forbids inline scripts, and text set through
// text nodes can never turn into markup.

export function h(tag, attributes = {}, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (name.startsWith('on') && typeof value === 'function') {
      element.addEventListener(name.slice(2), value);
    } else if (name === 'class') {
      element.className = value;
    } else if (name in element && typeof value !== 'string') {
      element[name] = value;
    } else {
      element.setAttribute(name, value === true ? '' : String(value));
    }
  }
  append(element, children);
  return element;
}

function append(element, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) append(element, child);
    else element.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

export function clear(element) {
  while (element.firstChild) element.firstChild.remove();
  return element;
}

const dateFormat = new Intl.DateTimeFormat('de-DE', { dateStyle: 'medium', timeStyle: 'short' });

export function formatDate(iso) {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? '–' : dateFormat.format(date);
}

export function formatDb(value, digits = 1) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '–';
  return `${value.toFixed(digits).replace('.', ',').replace('-', '−')} dB`;
}

// Hands a text file to the program as a download; the program asks where to save it.
export function download(name, textValue, type = 'application/json') {
  const url = URL.createObjectURL(new Blob([textValue], { type }));
  const link = h('a', { href: url, download: name, hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// A number as people here type it: "5,2" as well as "5.2" (what a script or an older page
// wrote), with a minus sign or a hyphen. Anything else ("abc", "5,2,1", "1.234,5") is NaN, so
// nothing is guessed from it.
export function parseDecimal(text) {
  const typed = String(text ?? '').trim().replace(/^[−–]/, '-');
  if (!/^-?(\d+([.,]\d*)?|[.,]\d+)$/.test(typed)) return NaN;
  return Number(typed.replace(',', '.'));
}

// The note beside a field whose text is no number.
export const NOT_A_NUMBER_TEXT = (typed) => `„${typed}“ ist keine Zahl. Bitte mit Komma schreiben, etwa 5,2.`;

// A number written back into a field, with the decimal comma.
export function formatDecimal(value) {
  return typeof value === 'number' && Number.isFinite(value) ? String(value).replace('.', ',').replace('-', '−') : '';
}

// A field for a decimal number with its note beside it. It is a text field: a number field
// hands the page an empty value for "5,2" wherever the engine's locale writes a point, and
// for "abc", so the page could neither read nor name what was typed.
// `read(check)` answers the number ('' for an empty field) or undefined after marking the
// field; `check(number)` answers a German text for a number the field cannot take.
export function decimalField(id, value, attributes = {}) {
  const note = h('span', { class: 'feldfehler', id: `${id}-fehler`, role: 'alert', hidden: true });
  const input = h('input', { type: 'text', inputmode: 'decimal', autocomplete: 'off', id, ...attributes,
    value: typeof value === 'number' ? formatDecimal(value) : String(value ?? '') });
  const field = {
    input,
    note,
    mark(message) {
      input.setAttribute('aria-invalid', message ? 'true' : 'false');
      if (message) input.setAttribute('aria-describedby', note.id);
      note.textContent = message || '';
      note.hidden = !message;
    },
    read(check = () => '') {
      const typed = input.value.trim();
      if (typed === '') {
        field.mark('');
        return '';
      }
      const number = parseDecimal(typed);
      const problem = Number.isFinite(number) ? check(number) : NOT_A_NUMBER_TEXT(typed);
      field.mark(problem);
      return problem ? undefined : number;
    },
  };
  return field;
}

const FOCUSABLE_TAGS = new Set(['BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'SUMMARY']);

// The elements below `root` that Tab reaches, in document order.
export function focusables(root) {
  const found = [];
  const walk = (element) => {
    for (const child of element.childNodes) {
      if (!child.tagName || child.hidden) continue;
      const tabindex = child.getAttribute('tabindex');
      if ((FOCUSABLE_TAGS.has(child.tagName) && !child.disabled) || (tabindex !== null && Number(tabindex) >= 0)) {
        found.push(child);
      }
      walk(child);
    }
  };
  walk(root);
  return found;
}

// Where the focus is inside `root`, so that a redraw can give it back: null when it is
// elsewhere (in the header, say), and then a redraw leaves it there.
export function noteFocus(root) {
  const active = document.activeElement;
  if (!active || active === root || !root.contains(active)) return null;
  return { id: active.id || '', index: focusables(root).indexOf(active) };
}

// Gives the focus back after a redraw of `root`: to the element of the same id, else to the
// one at the same place in the tab order. `fresh`: the view is a new one, so the focus goes to
// its first field (marked data-fokus) or its first heading, where reading and Tab go on.
export function restoreFocus(root, noted, { fresh = false } = {}) {
  if (!fresh) {
    if (!noted) return;
    const again = (noted.id && findById(root, noted.id)) || focusables(root)[noted.index];
    if (again) {
      again.focus();
      return;
    }
  }
  // A view may name the part where work happens (a room's step below its name and steps).
  const area = findFirst(root, (element) => element.getAttribute('data-fokusbereich') !== null) || root;
  const target = findFirst(area, (element) => element.getAttribute('data-fokus') !== null)
    || findFirst(area, (element) => /^H[2-4]$/.test(element.tagName));
  if (!target) return;
  if (!FOCUSABLE_TAGS.has(target.tagName)) target.setAttribute('tabindex', '-1');
  target.focus();
}

function findFirst(element, wanted) {
  for (const child of element.childNodes) {
    if (!child.tagName || child.hidden) continue;
    if (wanted(child)) return child;
    const found = findFirst(child, wanted);
    if (found) return found;
  }
  return null;
}

function findById(root, id) {
  return findFirst(root, (element) => element.id === id);
}
