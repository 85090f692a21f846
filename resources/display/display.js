// The display's page: draws the program's windows from the descriptions the program sends (server-sent events and
// the answers to input), and sends the person's input back: touches at points of the window, keys for the focused
// text field, scrolls, picker spins and the device's own buttons. Every view is a box at its frame in points.
// The token of the address printed at start is kept in this tab only (it leaves the address bar at once) and goes
// with every request in a header: never in a cookie, which the browser would also send to other services of this
// machine, whatever their port.
'use strict';

(() => {
  const screenEl = document.getElementById('screen');
  const windowsEl = document.getElementById('windows');
  const deviceEl = document.getElementById('device');
  const keyboardEl = document.getElementById('keyboard');
  const connectionEl = document.getElementById('connection');
  const messageEl = document.getElementById('message');
  const soundEl = document.getElementById('sound');
  const endedEl = document.getElementById('ended');

  const TOKEN_HEADER = 'X-Tessaly-Token';
  const TOKEN_QUERY_KEY = 'token';
  const TOKEN_STORAGE_KEY = 'tessaly.display.token';
  // Where the program reads a reminder's text in a local notification's user information.
  const REMINDER_TEXT_KEY = 'kRemindMeNotificationDataKey';
  const TEXT_VIEW_PADDING = 6;    // points around a text view's text (display.css)
  const SCROLL_SLOP = 8;          // points a press moves before it becomes a scroll
  const SWIPE_DISTANCE = 30;      // points a row is swiped left to show its Delete button
  const views = new Map();        // view id -> {el, face, node}
  let lastRevision = -1;
  let screenInfo = { width: 320, height: 568 };
  let description = null;
  let ended = false;

  // ---- talking to the program

  // The token from the address (once), then from this tab's storage, so that a reload keeps working.
  function takeToken() {
    const address = new URL(window.location.href);
    const given = address.searchParams.get(TOKEN_QUERY_KEY);
    if (given) {
      sessionStorage.setItem(TOKEN_STORAGE_KEY, given);
      address.searchParams.delete(TOKEN_QUERY_KEY);
      history.replaceState(null, '', address.pathname + address.search + address.hash);
    }
    return given || sessionStorage.getItem(TOKEN_STORAGE_KEY) || '';
  }
  const token = takeToken();

  // A request to the program, with the token.
  function call(path, init = {}) {
    const headers = new Headers(init.headers || {});
    headers.set(TOKEN_HEADER, token);
    return fetch(path, { ...init, headers, credentials: 'omit', cache: 'no-store' });
  }

  let queue = Promise.resolve();
  // Inputs go one after the other, in the order the person gave them.
  function send(input) {
    queue = queue.then(async () => {
      if (ended) return;
      try {
        const response = await call('/input', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify(input),
        });
        const answer = await response.json().catch(() => ({}));
        if (!response.ok) {
          showMessage(answer.error || `The program refused the input (${response.status})`);
          return;
        }
        if (answer.screen) render(answer.screen);
      } catch (error) {
        // The Home button usually ends the program before it answers.
        if (input.type !== 'home') showMessage('The program did not answer');
      }
    });
    return queue;
  }

  function showMessage(text) {
    messageEl.textContent = text;
    clearTimeout(showMessage.timer);
    showMessage.timer = setTimeout(() => { messageEl.textContent = ''; }, 4000);
  }

  function setConnection(state, text) {
    connectionEl.className = state;
    connectionEl.textContent = text;
  }

  function endConnection(text) {
    ended = true;
    endedEl.hidden = false;
    setConnection('ended', text);
  }

  // The program's live updates: a server-sent event stream read through fetch(), which (unlike EventSource) can
  // send the token in a header. It is opened again after a break; three failures in a row mean the program ended.
  function connect() {
    let failures = 0;
    const retry = () => {
      failures += 1;
      if (failures >= 3) {
        endConnection('The program is not running');
        return;
      }
      setConnection('connecting', 'Reconnecting…');
      setTimeout(open, 1000);
    };
    const open = async () => {
      let response;
      try {
        response = await call('/events', { headers: { Accept: 'text/event-stream' } });
      } catch (error) {
        retry();
        return;
      }
      if (response.status === 401 || response.status === 403) {
        endConnection('Open the address the program printed when it started');
        return;
      }
      if (!response.ok || !response.body) {
        retry();
        return;
      }
      failures = 0;
      ended = false;
      endedEl.hidden = true;
      setConnection('connected', 'Connected');
      try {
        await readEvents(response.body, (name, data) => {
          if (name === 'screen') render(JSON.parse(data));
          else if (name === 'sound') play(JSON.parse(data));
        });
      } catch (error) {
        // The stream broke off: the same as its end.
      }
      retry();
    };
    open();
  }

  // Hands each event of a stream in the server-sent events format to `dispatch(name, data)`.
  async function readEvents(body, dispatch) {
    const reader = body.pipeThrough(new TextDecoderStream()).getReader();
    let buffer = '';
    let name = '';
    let data = [];
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      buffer += value;
      let newline;
      while ((newline = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, newline).replace(/\r$/, '');
        buffer = buffer.slice(newline + 1);
        if (line === '') {
          if (data.length) dispatch(name || 'message', data.join('\n'));
          name = '';
          data = [];
          continue;
        }
        if (line.startsWith(':')) continue;
        const colon = line.indexOf(':');
        const field = colon < 0 ? line : line.slice(0, colon);
        const text = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
        if (field === 'event') name = text;
        else if (field === 'data') data.push(text);
      }
    }
  }

  // The program's images and sounds need the token too: they are fetched, then shown from blob addresses.
  function fetchBlobURL(path) {
    return call(path)
      .then((response) => (response.ok ? response.blob() : Promise.reject(new Error(String(response.status)))))
      .then((blob) => URL.createObjectURL(blob));
  }
  // Images are asked for again and again with each screen: each is fetched once.
  const imageURLs = new Map(); // path -> Promise of a blob: address, or '' when it could not be had
  function imageBlobURL(path) {
    if (!imageURLs.has(path)) {
      imageURLs.set(path, fetchBlobURL(path).catch(() => {
        imageURLs.delete(path);
        return '';
      }));
    }
    return imageURLs.get(path);
  }

  // ---- drawing

  function px(value) { return `${value}px`; }

  function cssColor(hex) {
    if (!hex) return '';
    const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
    if (!m) return '';
    const [r, g, b, a] = m.slice(1).map((h) => parseInt(h, 16));
    return `rgba(${r}, ${g}, ${b}, ${(a / 255).toFixed(3)})`;
  }

  function cssFont(font, size) {
    if (!font) return '';
    const weight = font.weight === 'bold' ? 700 : font.weight === 'semibold' ? 600 : 400;
    const family = font.name && font.name !== 'System' ? `"${font.name.replace(/"/g, '')}", var(--system-font)` : 'var(--system-font)';
    return `${weight} ${size || font.size}px ${family}`;
  }

  function imageURL(image) {
    return image && image.name ? `/images/${encodeURIComponent(image.name)}` : '';
  }

  function imageElement(image, className) {
    const img = document.createElement('img');
    img.alt = '';
    img.draggable = false;
    const path = imageURL(image);
    if (path) imageBlobURL(path).then((url) => { if (url) img.src = url; });
    if (className) img.className = className;
    if (image.size) {
      img.style.width = px(image.size.width);
      img.style.height = px(image.size.height);
    }
    return img;
  }

  // A tab's picture as the phone draws it: its shape in the colour of the tab's title.
  function templateImage(image) {
    const shape = document.createElement('span');
    shape.className = 'template';
    if (image.size) {
      shape.style.width = px(image.size.width);
      shape.style.height = px(image.size.height);
    }
    const path = imageURL(image);
    if (path) imageBlobURL(path).then((url) => { if (url) shape.style.maskImage = `url("${url}")`; });
    return shape;
  }

  function render(next) {
    if (!next || typeof next.revision !== 'number' || next.revision <= lastRevision) return;
    lastRevision = next.revision;
    description = next;
    screenInfo = next.screen || screenInfo;
    deviceEl.className = screenInfo.idiom === 'pad' ? 'pad' : 'phone';
    screenEl.style.width = px(screenInfo.width);
    screenEl.style.height = px(screenInfo.height);
    screenEl.dataset.revision = String(next.revision);

    const seen = new Set();
    const windows = next.windows || [];
    const keyId = next.keyWindow;
    // The key window on top.
    const ordered = windows.filter((w) => w.id !== keyId).concat(windows.filter((w) => w.id === keyId));
    ordered.forEach((node, index) => placeChild(windowsEl, renderNode(node, null, seen), index));
    trimChildren(windowsEl, ordered.length);
    for (const [id, entry] of views) {
      if (!seen.has(id)) {
        entry.el.remove();
        views.delete(id);
      }
    }
    legibleBarTitles();
    fadePickerRows();
    fitTexts();
    renderStatusBar(next.statusBar);
    renderKeyboard(windows.find((w) => w.id === keyId));
  }

  function placeChild(parent, el, index) {
    const current = parent.children[index];
    if (current !== el) parent.insertBefore(el, current || null);
  }

  function trimChildren(parent, keep) {
    while (parent.children.length > keep) parent.lastElementChild.remove();
  }

  function renderNode(node, parentNode, seen) {
    seen.add(node.id);
    let entry = views.get(node.id);
    if (!entry || entry.el.dataset.kind !== node.kind) {
      if (entry) entry.el.remove();
      const el = document.createElement('div');
      el.dataset.viewId = String(node.id);
      el.dataset.kind = node.kind;
      const face = document.createElement('div');
      face.className = 'face';
      el.appendChild(face);
      entry = { el, face, content: null };
      views.set(node.id, entry);
    }
    entry.node = node;
    const { el } = entry;
    const p = node.properties || {};

    // Geometry: the frame is in the superview's coordinates, whose bounds origin is its scroll offset.
    const origin = parentNode ? parentNode.bounds : { x: 0, y: 0 };
    const bounds = node.bounds;
    const frame = node.frame;
    const scaleX = node.transform ? node.transform.scaleX : 1;
    const scaleY = node.transform ? node.transform.scaleY : 1;
    const centerX = frame.x + frame.width / 2;
    const centerY = frame.y + frame.height / 2;
    el.style.left = px(centerX - bounds.width / 2 - origin.x);
    el.style.top = px(centerY - bounds.height / 2 - origin.y);
    el.style.width = px(bounds.width);
    el.style.height = px(bounds.height);
    el.style.transform = scaleX !== 1 || scaleY !== 1 ? `scale(${scaleX}, ${scaleY})` : '';
    el.style.opacity = node.alpha < 1 ? String(node.alpha) : '';
    el.style.backgroundColor = cssColor(node.backgroundColor);
    el.style.borderRadius = node.cornerRadius ? px(node.cornerRadius) : '';
    el.style.border = node.borderWidth ? `${node.borderWidth}px solid ${cssColor(node.borderColor) || '#000'}` : '';
    if (node.accessibilityLabel) el.setAttribute('aria-label', node.accessibilityLabel);
    else el.removeAttribute('aria-label');

    const classes = ['view', `kind-${node.kind}`];
    if (node.hidden) classes.push('hidden');
    if (node.clipsToBounds) classes.push('clips');
    if (p.state) classes.push(`state-${p.state}`);
    if ((node.actions || []).length) el.dataset.actions = node.actions.join(' ');
    else delete el.dataset.actions;
    drawKind(node, entry, classes);
    el.className = classes.join(' ');

    // Children after the face, in order.
    const children = node.children || [];
    children.forEach((child, index) => placeChild(el, renderNode(child, node, seen), index + 1 + (entry.extra || 0)));
    while (el.children.length > children.length + 1 + (entry.extra || 0)) el.lastElementChild.remove();
    return el;
  }

  // The look of each kind, drawn into the face (and, for text inputs, a real input element after it).
  function drawKind(node, entry, classes) {
    const p = node.properties || {};
    const face = entry.face;
    entry.extra = 0;
    switch (node.kind) {
      case 'Label':
        drawText(face, p, p.text, p.displayedFontSize);
        break;
      case 'Button': {
        classes.push(`type-${p.buttonType || 'custom'}`);
        if (p.contentAlignment === 'leading') classes.push('content-leading');
        const key = JSON.stringify([p.buttonType, p.title, p.titleColor, p.image, p.backgroundImage, p.font,
          p.displayedFontSize]);
        if (face.dataset.key !== key) {
          face.dataset.key = key;
          face.textContent = '';
          if (p.backgroundImage) face.appendChild(imageElement(p.backgroundImage, 'background'));
          // The phone's own info and add buttons are drawn as their ring, whatever letter their title holds.
          const mark = !p.image && SYSTEM_MARKS[p.buttonType];
          if (p.image) face.appendChild(imageElement(p.image));
          else if (mark) face.appendChild(systemMark(p.buttonType, p.titleColor));
          if (p.title && !mark) {
            const title = document.createElement('span');
            title.className = 'title';
            title.textContent = p.title;
            title.style.color = cssColor(p.titleColor);
            title.style.font = cssFont(p.font, p.displayedFontSize);
            title.style.position = 'relative';
            face.appendChild(title);
          }
        }
        break;
      }
      case 'ImageView':
        setOnce(face, JSON.stringify(p.currentImage), () => {
          if (!p.currentImage) return;
          // The picture fills the view (scale to fill, the view's default), whatever the image's own size.
          const img = imageElement(p.currentImage);
          img.style.width = '';
          img.style.height = '';
          face.appendChild(img);
        });
        break;
      // A search bar is drawn by its field and its cancel button, its own views: it takes no input of its own.
      case 'TextField':
      case 'TextView':
        drawInput(node, entry, classes);
        break;
      case 'Switch':
        if (p.on) classes.push('on');
        face.style.backgroundColor = p.on && p.onTintColor ? cssColor(p.onTintColor) : '';
        break;
      case 'SegmentedControl':
        setOnce(face, JSON.stringify([p.segments, p.selectedSegmentIndex, p.momentary]), () => {
          (p.segments || []).forEach((segment, index) => {
            const s = document.createElement('div');
            s.className = 'segment';
            if (index === 0) s.classList.add('first');
            if (index === p.selectedSegmentIndex) s.classList.add('selected');
            if (!segment.enabled) s.classList.add('disabled');
            s.style.left = px(segment.frame.x);
            s.style.width = px(segment.frame.width);
            if (segment.image) s.appendChild(imageElement(segment.image));
            else s.textContent = segment.title;
            face.appendChild(s);
          });
        });
        break;
      case 'ProgressView':
        setOnce(face, String(p.progress) + p.progressTintColor + p.trackTintColor, () => {
          const bar = document.createElement('div');
          bar.className = 'bar';
          bar.style.width = `${Math.max(0, Math.min(1, p.progress || 0)) * 100}%`;
          bar.style.background = cssColor(p.progressTintColor);
          face.style.background = cssColor(p.trackTintColor);
          face.appendChild(bar);
        });
        break;
      case 'Slider': {
        const range = (p.maximumValue - p.minimumValue) || 1;
        const fraction = Math.max(0, Math.min(1, (p.value - p.minimumValue) / range));
        setOnce(face, String(fraction), () => {
          const track = document.createElement('div');
          track.className = 'track';
          const fill = document.createElement('div');
          fill.className = 'fill';
          fill.style.width = `${fraction * 100}%`;
          const thumb = document.createElement('div');
          thumb.className = 'thumb';
          thumb.style.left = `${fraction * 100}%`;
          face.append(track, fill, thumb);
        });
        break;
      }
      case 'ActivityIndicatorView':
        classes.push(`style-${p.style}`);
        if (!p.animating) classes.push('stopped');
        face.style.color = cssColor(p.color);
        break;
      case 'TableView':
        if (p.style === 'grouped') classes.push('grouped');
        break;
      case 'TableViewCell':
        if (p.selected && p.selectionStyle !== 'none') classes.push('selected');
        if (p.highlighted && p.selectionStyle !== 'none') classes.push('highlighted');
        setOnce(face, `${p.accessoryType}/${p.accessoryView}`, () => {
          // The info button of a detail accessory is a view of its own (drawn as a ring); the row draws the rest.
          const marks = { disclosureIndicator: ['›', ''], checkmark: ['✓', 'checkmark'],
            detailDisclosureButton: ['›', ''] };
          const mark = p.accessoryView == null ? marks[p.accessoryType] : null;
          if (mark) {
            const a = document.createElement('div');
            a.className = `accessory ${mark[1]}`;
            a.textContent = mark[0];
            face.appendChild(a);
          }
        });
        break;
      case 'NavigationBar':
        face.style.background = cssColor(p.barTintColor);
        if (p.barStyle === 'black') classes.push('black');
        break;
      case 'Toolbar':
      case 'TabBar':
        face.style.background = cssColor(p.barTintColor);
        break;
      case 'BarButtonItem':
        if (p.style === 'done') classes.push('done');
        if (p.enabled === false) classes.push('disabled');
        setOnce(face, JSON.stringify([p.title, p.image, p.systemItem, p.tintColor]), () => {
          face.style.color = cssColor(p.tintColor);
          if (p.image) face.appendChild(imageElement(p.image));
          else face.textContent = p.title || systemItemText(p.systemItem);
        });
        break;
      case 'TabBarItem':
        if (p.selected) classes.push('selected');
        setOnce(face, JSON.stringify([p.title, p.image, p.selectedImage, p.selected, p.badgeValue]), () => {
          const image = p.selected && p.selectedImage ? p.selectedImage : p.image;
          if (image) face.appendChild(templateImage(image));
          const title = document.createElement('span');
          title.textContent = p.title || '';
          face.appendChild(title);
          if (p.badgeValue) {
            const badge = document.createElement('span');
            badge.className = 'badge';
            badge.textContent = p.badgeValue;
            face.appendChild(badge);
          }
        });
        break;
      case 'PickerView':
        setOnce(face, JSON.stringify((p.components || []).map((c) => [c.rowHeight, c.selectedRow])), () => {
          const first = (p.components || [])[0];
          if (!first) return;
          const line = document.createElement('div');
          line.className = 'picker-line';
          line.style.top = px(node.bounds.height / 2 - first.rowHeight / 2);
          line.style.height = px(first.rowHeight);
          face.appendChild(line);
        });
        break;
      case 'WebView':
        setOnce(face, JSON.stringify([p.url, p.loading, p.error, p.title, p.links]), () => drawWebPage(face, p));
        break;
      default:
        break;
    }
  }

  // A wheel draws its rows off the selection line faded, as the phone's wheel turns them away from the eye: the row on
  // the line reads as the chosen one, whatever colours the program gives its rows.
  function fadePickerRows() {
    for (const entry of views.values()) {
      if (entry.node.kind !== 'PickerView') continue;
      for (const wheel of (entry.node.properties || {}).components || []) {
        for (const { row, view } of wheel.rowsInSight || []) {
          const shown = views.get(view);
          if (shown) shown.el.classList.toggle('off-line', row !== wheel.selectedRow);
        }
      }
    }
  }

  // The phone's own buttons that show no image of the program's: a letter in a ring of the button's tint. The ring
  // is drawn, not taken from a font: the machine's fonts may lack the circled letter.
  const SYSTEM_MARKS = { detailDisclosure: 'i', contactAdd: '+' };
  function systemMark(type, tint) {
    const mark = document.createElement('span');
    mark.className = `mark-${type}`;
    mark.textContent = SYSTEM_MARKS[type];
    const colour = cssColor(tint) || 'var(--tint)';
    Object.assign(mark.style, { width: '22px', height: '22px', borderRadius: '50%', border: `1.5px solid ${colour}`,
      color: colour, display: 'flex', alignItems: 'center', justifyContent: 'center', font: '600 14px serif',
      flex: 'none' });
    return mark;
  }

  // Why a page did not load, in a person's words: the loader's own text (a library's "Could not resolve host: ...")
  // is in the program's log.
  const UNREACHABLE = /resolve|connect|timed? ?out|unreachable|network|refused|host/i;
  function pageFailureText(error) {
    return UNREACHABLE.test(error)
      ? 'The page could not be reached: this device may not be connected to the Internet, or the service cannot be ' +
        'found. Check the network connection, then try again.'
      : 'The page could not be loaded. Try again later; if it fails again, send the log with the feedback.';
  }

  // A web view draws the page it loaded as its address, its title and its links (a tap on one follows it); while it
  // loads, or when the load failed, a line says so.
  function drawWebPage(face, p) {
    face.classList.remove('page');
    if (p.error) {
      face.textContent = pageFailureText(p.error);
      return;
    }
    if (p.loading || !p.url) {
      face.textContent = p.url ? `Loading ${p.url}\u2026` : '';
      return;
    }
    face.classList.add('page');
    const line = (className, text) => {
      const el = document.createElement('div');
      el.className = className;
      el.textContent = text;
      face.appendChild(el);
      return el;
    };
    line('web-address', p.url);
    if (p.title) line('web-title', p.title);
    for (const link of p.links || []) {
      const el = line('web-link', link.text);
      el.setAttribute('role', 'link');
      el.dataset.url = link.url;
    }
  }

  function setOnce(face, key, draw) {
    if (face.dataset.key === key) return;
    face.dataset.key = key;
    face.textContent = '';
    face.removeAttribute('style');
    draw();
  }

  function systemItemText(item) {
    const texts = { done: 'Done', cancel: 'Cancel', edit: 'Edit', save: 'Save', add: '+', compose: '✎', reply: '↩',
      action: '⇪', organize: '▤', bookmarks: '☰', search: '⌕', refresh: '↻', stop: '✕', camera: '◉', trash: '🗑',
      play: '▶', pause: '❚❚', rewind: '◀◀', fastForward: '▶▶', undo: 'Undo', redo: 'Redo' };
    return texts[item] || '';
  }

  function drawText(face, p, text, fontSize) {
    const key = JSON.stringify([text, p.attributedText, p.font, fontSize, p.textColor, p.textAlignment,
      p.numberOfLines, p.truncated]);
    if (face.dataset.key === key) return;
    face.dataset.key = key;
    face.textContent = '';
    const box = document.createElement('div');
    const lines = p.numberOfLines;
    box.className = `text align-${p.textAlignment || 'natural'}`;
    if (lines !== 1) box.classList.add('wrap');
    if (p.truncated) box.classList.add('truncated');
    if (p.font && p.font.textStyle) box.classList.add(`ts-${p.font.textStyle}`);
    box.style.font = cssFont(p.font, fontSize);
    box.style.color = cssColor(p.textColor);
    if (p.adjustsFontSizeToFitWidth && lines !== 0) {
      box.classList.add('fit');
      box.dataset.size = String(fontSize || (p.font && p.font.size) || 17);
      box.dataset.minimum = String(p.minimumScaleFactor || 0);
    }
    // A text of as many lines as it needs, which the program lays out whole: the page's fonts may need a line more.
    if (lines === 0 && !p.truncated && !box.classList.contains('fit')) {
      box.classList.add('whole');
      box.dataset.size = String(fontSize || (p.font && p.font.size) || 17);
    }
    const span = document.createElement('span');
    if (lines > 1) {
      box.classList.add('clamped');
      span.style.webkitLineClamp = String(lines);
    }
    if (Array.isArray(p.attributedText)) {
      for (const run of p.attributedText) {
        const r = document.createElement('span');
        appendText(r, run.text);
        if (run.font) r.style.font = cssFont(run.font);
        if (run.color) r.style.color = cssColor(run.color);
        if (run.underline === 'single') r.style.textDecoration = 'underline';
        span.appendChild(r);
      }
    } else {
      appendText(span, text || '');
    }
    box.appendChild(span);
    face.appendChild(box);
  }

  // Signs that the machine's fonts may lack, drawn with the program's own image of them on one em square (the room
  // the program measures for them). The sign stays in the text, unseen, so the text reads as the program wrote it.
  const SIGN_IMAGES = new Map([['\u{1F512}', 'Lock']]);
  const SIGNS = new RegExp(`(${[...SIGN_IMAGES.keys()].join('|')})`, 'u');

  function appendText(parent, text) {
    for (const part of String(text).split(SIGNS)) {
      if (!part) continue;
      const image = SIGN_IMAGES.get(part);
      if (!image) {
        parent.appendChild(document.createTextNode(part));
        continue;
      }
      const sign = document.createElement('span');
      sign.textContent = part;
      Object.assign(sign.style, { display: 'inline-block', width: '1em', height: '1em', overflow: 'hidden',
        color: 'transparent', verticalAlign: '-0.125em', background: 'center / contain no-repeat' });
      imageBlobURL(imageURL({ name: image })).then((url) => { if (url) sign.style.backgroundImage = `url("${url}")`; });
      parent.appendChild(sign);
    }
  }

  // Text fields, search bars and text views hold a real input element that takes the person's keys. Its value is
  // always the program's text: the keys go to the program, which answers with the text as it now is.
  function drawInput(node, entry, classes) {
    const p = node.properties || {};
    const multiline = node.kind === 'TextView';
    if (p.borderStyle) classes.push(`border-${p.borderStyle}`);
    if (p.editing) classes.push('editing');
    let input = entry.input;
    const type = multiline ? 'textarea' : p.secure ? 'password' : 'text';
    if (!input || input.dataset.type !== type) {
      if (input) input.remove();
      input = document.createElement(multiline ? 'textarea' : 'input');
      input.dataset.type = type;
      if (!multiline) input.type = type;
      input.autocomplete = 'off';
      input.spellcheck = false;
      input.setAttribute('autocapitalize', 'off');
      input.addEventListener('beforeinput', (event) => typed(event, entry));
      input.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' && !multiline) {
          event.preventDefault();
          send({ type: 'return', id: entry.node.id });
        }
      });
      entry.input = input;
      entry.el.insertBefore(input, entry.face.nextSibling);
    }
    entry.extra = 1;
    input.placeholder = p.placeholder || '';
    input.disabled = p.enabled === false || p.editable === false;
    input.style.font = cssFont(p.font);
    // A field that shrinks its text to fit its width does so on the page (see fitTexts).
    input.classList.toggle('fit', !!p.adjustsFontSizeToFitWidth && !multiline);
    input.dataset.size = String((p.font && p.font.size) || 17);
    input.style.color = cssColor(p.textColor);
    input.style.textAlign = p.textAlignment === 'center' ? 'center' : p.textAlignment === 'right' ? 'right' : 'left';
    const text = p.text || '';
    if (input.value !== text) {
      input.value = text;
      if (document.activeElement === input) input.setSelectionRange(text.length, text.length);
    }
    if (multiline) showTextViewOffset(node, input);
  }

  // A text view scrolls as the program has it: the wheel and drags move the program's offset, not the page's. The
  // part under the keyboard (the program's bottom inset) is room the text can scroll into, as on the phone. The
  // page's fonts wrap the text into lines of their own, so the program's range of offsets is laid over the page's:
  // the program's last offset shows the page's last line, whichever of the two measures the text taller.
  function showTextViewOffset(node, input) {
    const p = node.properties || {};
    const inset = (p.contentInset && p.contentInset.bottom) || 0;
    input.style.paddingBottom = px(TEXT_VIEW_PADDING + inset);
    if (!p.contentOffset) return;
    const reach = Math.max(0, ((p.contentSize && p.contentSize.height) || 0) + inset - node.bounds.height);
    const pageReach = input.scrollHeight - input.clientHeight;
    const y = Math.max(0, p.contentOffset.y);
    input.scrollTop = reach > 0 && pageReach > 0 ? Math.round((y / reach) * pageReach) : y;
  }

  function codePoints(text) { return Array.from(text).length; }

  function typed(event, entry) {
    event.preventDefault();
    const input = event.target;
    const id = entry.node.id;
    const value = input.value;
    const start = input.selectionStart == null ? value.length : input.selectionStart;
    const end = input.selectionEnd == null ? value.length : input.selectionEnd;
    // The program edits at the end of the text: a selection that reaches the end is deleted first.
    const selectedToEnd = end === value.length && start < end ? codePoints(value.slice(start)) : 0;
    // The page's value stays as it was until the program answers: keys typed before then must not delete the
    // selection again (they would take the program's new text with it).
    if (selectedToEnd) input.setSelectionRange(value.length, value.length);
    const kind = event.inputType;
    if (kind.startsWith('insert')) {
      let text = event.data;
      if (text == null && event.dataTransfer) text = event.dataTransfer.getData('text/plain');
      if (kind === 'insertLineBreak' || kind === 'insertParagraph') {
        if (input.tagName !== 'TEXTAREA') return send({ type: 'return', id });
        text = '\n';
      }
      if (selectedToEnd) send({ type: 'deleteBackward', id, count: selectedToEnd });
      if (text) send({ type: 'type', id, text });
    } else if (kind.startsWith('delete') && kind.includes('Backward')) {
      let count = selectedToEnd;
      if (!count && value.length) {
        if (kind === 'deleteContentBackward') count = 1;
        else if (kind === 'deleteWordBackward') count = codePoints(value) - codePoints(value.replace(/\S*\s*$/u, ''));
        else count = codePoints(value);
      }
      if (count > 0) send({ type: 'deleteBackward', id, count });
    } else if (kind === 'deleteContentForward' || kind === 'deleteByCut') {
      if (selectedToEnd) send({ type: 'deleteBackward', id, count: selectedToEnd });
    }
  }

  // ---- texts that shrink to fit

  // A label that shrinks its text to fit its width (its lines, for a label of more lines than one) does so here
  // too: the program sized the text by its own measure, and the page's fonts may run wider.
  const SMALLEST_FIT = 0.25;
  const SMALLEST_WHOLE = 0.8;
  function fitTexts() {
    for (const input of windowsEl.querySelectorAll('input.fit')) {
      const size = Number(input.dataset.size);
      let factor = 1;
      input.style.fontSize = px(size);
      // The field's padding does not shrink with its text: a few steps reach the size that fits.
      for (let step = 0; step < 4 && input.clientWidth && input.scrollWidth > input.clientWidth; step += 1) {
        factor = Math.max(SMALLEST_FIT, factor * (input.clientWidth / input.scrollWidth) * 0.98);
        input.style.fontSize = px(Math.floor(size * factor * 10) / 10);
      }
    }
    // A text laid out whole shrinks as far as its lines need to fit its box, no smaller than a reader still reads.
    for (const box of windowsEl.querySelectorAll('.text.whole')) {
      const span = box.firstElementChild;
      const size = Number(box.dataset.size);
      if (!span || !size) continue;
      box.style.fontSize = px(size);
      if (span.offsetHeight > box.clientHeight + 1) fitLines(box, span, size, SMALLEST_WHOLE);
    }
    for (const box of windowsEl.querySelectorAll('.text.fit')) {
      const span = box.firstElementChild;
      const size = Number(box.dataset.size);
      if (!span || !size) continue;
      box.style.fontSize = px(size);
      const smallest = Number(box.dataset.minimum) || SMALLEST_FIT;
      if (box.classList.contains('clamped')) {
        fitLines(box, span, size, smallest);
        continue;
      }
      const room = box.clientWidth;
      const needed = span.scrollWidth;
      if (!room || needed <= room) continue;
      const factor = Math.max(smallest, room / needed);
      box.style.fontSize = px(Math.floor(size * factor * 10) / 10);
    }
  }

  // The largest size, down to the smallest allowed, at which a clamped text shows all its lines.
  function fitLines(box, span, size, smallest) {
    const fits = () => span.scrollHeight <= span.clientHeight + 1 && span.offsetHeight <= box.clientHeight + 1;
    if (fits()) return;
    let [low, high] = [smallest, 1];
    for (let i = 0; i < 7; i += 1) {
      const mid = (low + high) / 2;
      box.style.fontSize = px(Math.floor(size * mid * 10) / 10);
      if (fits()) low = mid;
      else high = mid;
    }
    box.style.fontSize = px(Math.floor(size * low * 10) / 10);
  }

  // ---- legible bars

  function rgbaOf(text) {
    const m = /^rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)$/.exec(text || '');
    return m ? { r: +m[1], g: +m[2], b: +m[3], a: m[4] === undefined ? 1 : +m[4] } : null;
  }

  function luminance({ r, g, b }) {
    const linear = (c) => {
      const v = c / 255;
      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  }

  function contrast(a, b) {
    const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (light + 0.05) / (dark + 0.05);
  }

  const WHITE = { r: 255, g: 255, b: 255, a: 1 };
  const BLACK = { r: 0, g: 0, b: 0, a: 1 };
  // Below this a text is all but invisible on its background.
  const MIN_CONTRAST = 3;

  // Whether a view of the program's is seen: neither it nor a view around it is hidden or faded out (a notice bar
  // that has faded away stays in the tree).
  function seen(el) {
    for (let e = el; e && e !== windowsEl; e = e.parentElement) {
      if (e.classList.contains('hidden') || Number(getComputedStyle(e).opacity) < 0.5) return false;
    }
    return true;
  }

  // The topmost view a person sees at a point of the screen that is filled there (its own background or its
  // face's), with that colour; none over the bare screen.
  function filledViewAt(x, y) {
    for (const el of document.elementsFromPoint(x, y)) {
      if (!windowsEl.contains(el) || !seen(el)) continue;
      for (const candidate of [el.querySelector(':scope > .face'), el]) {
        const colour = candidate && rgbaOf(getComputedStyle(candidate).backgroundColor);
        if (colour && colour.a >= 0.5) return { el, colour };
      }
    }
    return null;
  }

  // The first opaque colour under a point of the screen.
  function colourUnder(x, y) {
    const filled = filledViewAt(x, y);
    return filled ? filled.colour : BLACK; // the screen itself
  }

  // A navigation bar right below the status bar, as the phone has it, reaching up under the status bar; not one of a
  // screen that another screen now covers.
  function barUnderStatusBar(height) {
    const top = screenEl.getBoundingClientRect().top;
    for (const bar of windowsEl.querySelectorAll('.kind-NavigationBar')) {
      const rect = bar.getBoundingClientRect();
      if (rect.height <= 0 || Math.abs(rect.top - top - height) >= 1) continue;
      const filled = filledViewAt(rect.left + rect.width / 2, rect.top + rect.height / 2);
      if (filled && bar.contains(filled.el)) return bar;
    }
    return null;
  }

  // The status bar is the page's own drawing: its texts take the program's style unless that would leave them
  // unreadable on what lies behind (the program's light texts on a light screen).
  function renderStatusBar(bar) {
    const el = document.getElementById('status-bar');
    if (!bar) return;
    el.hidden = !!bar.hidden;
    if (el.hidden) return;
    const height = bar.frame ? bar.frame.height : 20;
    const under = barUnderStatusBar(height);
    const face = under && under.querySelector(':scope > .face');
    const barColour = face && rgbaOf(getComputedStyle(face).backgroundColor);
    el.style.backgroundColor = barColour ? `rgb(${barColour.r}, ${barColour.g}, ${barColour.b})` : '';
    const rect = screenEl.getBoundingClientRect();
    const behind = barColour || colourUnder(rect.left + rect.width / 2, rect.top + height / 2);
    const wanted = bar.style === 'lightContent' ? WHITE : BLACK;
    const light = contrast(wanted, behind) >= MIN_CONTRAST ? wanted === WHITE : contrast(WHITE, behind) > contrast(BLACK, behind);
    el.classList.toggle('light', light);
  }

  // A bar's title or button, or a tab bar's chosen tab, in a colour its bar does not show (white on a bar the
  // program left untinted, the system blue on a dark one) is drawn in black or white, whichever reads.
  function legibleBarTitles() {
    const titles = ':scope > .kind-Label > .face > .text, :scope > .kind-BarButtonItem > .face';
    // Every tab is cleared first: a tab chosen before keeps no colour of its own when another is chosen.
    const bars = [['.kind-NavigationBar', titles, titles],
      ['.kind-TabBar', '.kind-TabBarItem > .face', '.kind-TabBarItem.selected > .face']];
    for (const [kind, every, items] of bars) {
      for (const bar of windowsEl.querySelectorAll(kind)) {
        for (const box of bar.querySelectorAll(every)) box.classList.remove('legible-dark', 'legible-light');
        legibleOn(bar, bar.querySelectorAll(items));
      }
    }
  }

  function legibleOn(bar, shown) {
    const face = bar.querySelector(':scope > .face');
    const background = face && rgbaOf(getComputedStyle(face).backgroundColor);
    if (!background || background.a < 0.5) return;
    for (const box of shown) {
      const colour = rgbaOf(getComputedStyle(box).color);
      if (!colour || contrast(colour, background) >= MIN_CONTRAST) continue;
      box.classList.add(contrast(WHITE, background) > contrast(BLACK, background) ? 'legible-light' : 'legible-dark');
    }
  }

  // The keyboard while a view of the program has the focus. The page's focus follows the program's only when the
  // program moves it, so that a field the person just pressed keeps the keys while the program catches up.
  let programFocus = null;
  function renderKeyboard(keyWindow) {
    const keyboard = keyWindow && keyWindow.properties && keyWindow.properties.keyboard;
    const visible = !!(keyboard && keyboard.visible && keyboard.frame);
    const focus = visible ? keyboard.view : null;
    const moved = focus !== programFocus;
    programFocus = focus;
    keyboardEl.hidden = !visible;
    if (!visible) {
      const active = document.activeElement;
      if (moved && active && windowsEl.contains(active)) active.blur();
      return;
    }
    const f = keyboard.frame;
    keyboardEl.style.left = px(f.x);
    keyboardEl.style.top = px(f.y);
    keyboardEl.style.width = px(f.width);
    keyboardEl.style.height = px(f.height);
    const ret = document.getElementById('keyboard-return');
    const names = { default: 'return', go: 'Go', next: 'Next', search: 'Search', send: 'Send', done: 'Done', join: 'Join' };
    ret.textContent = names[keyboard.returnKeyType] || 'return';
    ret.classList.toggle('blue', !!keyboard.returnKeyType && keyboard.returnKeyType !== 'default');
    ret.dataset.view = String(keyboard.view);
    const focused = views.get(keyboard.view);
    if (moved && focused && focused.input && document.activeElement !== focused.input) {
      focused.input.focus({ preventScroll: true });
      const length = focused.input.value.length;
      focused.input.setSelectionRange(length, length);
    }
  }

  // ---- the person's touches

  // A point of the event in window points.
  function windowPoint(event) {
    const rect = screenEl.getBoundingClientRect();
    const scale = rect.width / screenInfo.width || 1;
    return { x: (event.clientX - rect.left) / scale, y: (event.clientY - rect.top) / scale };
  }

  function viewEntryOf(target) {
    for (let el = target; el && el !== screenEl; el = el.parentElement) {
      if (el.dataset && el.dataset.viewId) return views.get(Number(el.dataset.viewId));
    }
    return null;
  }

  // Whether a press at the event's point lies on a table row, and not on a view that follows a sideways drag
  // itself. The topmost element need not be the row's: a faded-out view may lie over it in the page, which the
  // program passes over, as it does for taps.
  function onTableRow(event) {
    for (const el of document.elementsFromPoint(event.clientX, event.clientY)) {
      const view = el.closest('[data-kind]');
      if (!view || !screenEl.contains(view)) continue;
      if (view.dataset.kind === 'Slider' || view.dataset.kind === 'MapView') return false;
      if (el.closest('[data-kind="TableViewCell"]')) return true;
    }
    return false;
  }

  // The innermost view under an element that scrolls. A picker turns under the finger itself, and a slider's thumb
  // follows it: the touches go to them, and nothing around them scrolls.
  function scrollerOf(target) {
    for (let entry = viewEntryOf(target); entry; entry = viewEntryOf(entry.el.parentElement)) {
      if (entry.node.kind === 'PickerView' || entry.node.kind === 'Slider') return null;
      const p = entry.node.properties || {};
      if ('contentOffset' in p && p.scrollEnabled !== false) return entry;
    }
    return null;
  }

  function pickerOf(target) {
    for (let entry = viewEntryOf(target); entry; entry = viewEntryOf(entry.el.parentElement)) {
      if (entry.node.kind === 'PickerView') return entry;
    }
    return null;
  }

  let press = null;
  let pendingMove = null;

  screenEl.addEventListener('pointerdown', (event) => {
    if (ended || event.button !== 0 || keyboardEl.contains(event.target)) return;
    const link = event.target.closest('.web-link');
    if (link) {
      // A link of a web page is followed when let go over it; the views see no touch.
      screenEl.setPointerCapture(event.pointerId);
      press = { id: event.pointerId, link };
      event.preventDefault();
      return;
    }
    const point = windowPoint(event);
    screenEl.setPointerCapture(event.pointerId);
    const scroller = scrollerOf(event.target);
    press = { id: event.pointerId, start: point, scroller, scrolling: false, swiping: false, onRow: onTableRow(event),
      offset: scroller ? { ...scroller.node.properties.contentOffset } : null };
    send({ type: 'touch', phase: 'began', x: point.x, y: point.y });
    // A press on a text input lets the browser focus it; anything else keeps the focus where the program has it.
    if (!event.target.matches('input, textarea')) event.preventDefault();
  });

  screenEl.addEventListener('pointermove', (event) => {
    if (!press || event.pointerId !== press.id || press.link) return;
    const point = windowPoint(event);
    const dx = point.x - press.start.x;
    const dy = point.y - press.start.y;
    if (press.swiping) return;
    if (!press.scrolling && press.onRow && dx < -SCROLL_SLOP && Math.abs(dx) > 2 * Math.abs(dy)) {
      // A press on a row moving left is a swipe: the touch ends for the views; the program finds the row it began
      // over when it is let go.
      press.swiping = true;
      send({ type: 'touch', phase: 'cancelled', x: point.x, y: point.y });
      return;
    }
    if (!press.scrolling && press.scroller && Math.hypot(dx, dy) > SCROLL_SLOP) {
      // The press becomes a scroll: the touch ends for the views, the scroll view follows the finger.
      press.scrolling = true;
      send({ type: 'touch', phase: 'cancelled', x: point.x, y: point.y });
    }
    if (press.scrolling) {
      scheduleMove({ type: 'scroll', id: press.scroller.node.id, x: press.offset.x, y: press.offset.y - dy });
    } else {
      scheduleMove({ type: 'touch', phase: 'moved', x: point.x, y: point.y });
    }
  });

  function finishPress(event, phase) {
    if (!press || event.pointerId !== press.id) return;
    if (press.link) {
      const { link } = press;
      press = null;
      const over = document.elementFromPoint(event.clientX, event.clientY);
      const webView = viewEntryOf(link);
      if (phase === 'ended' && over && link.contains(over) && webView) {
        send({ type: 'followLink', id: webView.node.id, url: link.dataset.url });
      }
      return;
    }
    flushMove();
    const point = windowPoint(event);
    if (press.swiping) {
      if (phase === 'ended' && press.start.x - point.x >= SWIPE_DISTANCE) {
        send({ type: 'swipeLeft', x: press.start.x, y: press.start.y });
      }
    } else if (!press.scrolling) {
      send({ type: 'touch', phase, x: point.x, y: point.y });
    }
    press = null;
  }
  screenEl.addEventListener('pointerup', (event) => finishPress(event, 'ended'));
  screenEl.addEventListener('pointercancel', (event) => finishPress(event, 'cancelled'));

  // Moves are sent at most once a frame.
  function scheduleMove(input) {
    const first = !pendingMove;
    pendingMove = input;
    if (first) requestAnimationFrame(flushMove);
  }
  function flushMove() {
    if (pendingMove) send(pendingMove);
    pendingMove = null;
  }

  // The mouse wheel turns a picker one row for each notch (about a row's height of scrolling).
  const WHEEL_STEP = 40;
  function spinByWheel(picker, event) {
    const components = picker.node.properties.components || [];
    const rect = picker.el.getBoundingClientRect();
    const component = Math.min(components.length - 1,
      Math.max(0, Math.floor((event.clientX - rect.left) / (rect.width / components.length))));
    const wheel = components[component];
    if (!wheel || wheel.rows === 0) return;
    const unit = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? screenInfo.height : 1;
    // Rows turned since the program last drew the picker count from where they were sent to.
    const fresh = picker.wheelRevision === lastRevision && picker.wheelComponent === component;
    let row = fresh ? picker.wheelRow : wheel.selectedRow;
    picker.wheelTravel = (fresh ? picker.wheelTravel : 0) + event.deltaY * unit;
    const steps = Math.trunc(picker.wheelTravel / WHEEL_STEP);
    picker.wheelTravel -= steps * WHEEL_STEP;
    const target = Math.max(0, Math.min(wheel.rows - 1, row + steps));
    Object.assign(picker, { wheelRevision: lastRevision, wheelComponent: component, wheelRow: target });
    if (target !== row) send({ type: 'spin', id: picker.node.id, row: target, component });
  }

  screenEl.addEventListener('wheel', (event) => {
    const picker = pickerOf(event.target);
    if (picker && !ended) {
      event.preventDefault();
      spinByWheel(picker, event);
      return;
    }
    const scroller = scrollerOf(event.target);
    if (!scroller || ended) return;
    event.preventDefault();
    const offset = scroller.wheelOffset && scroller.wheelRevision === lastRevision
      ? scroller.wheelOffset : { ...scroller.node.properties.contentOffset };
    const unit = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? screenInfo.height : 1;
    offset.x += event.deltaX * unit;
    offset.y += event.deltaY * unit;
    // The program keeps the offset inside the content.
    const p = scroller.node.properties;
    const maxY = Math.max(0, p.contentSize.height - scroller.node.bounds.height + p.contentInset.bottom);
    offset.y = Math.max(-p.contentInset.top, Math.min(maxY, offset.y));
    offset.x = Math.max(0, Math.min(Math.max(0, p.contentSize.width - scroller.node.bounds.width), offset.x));
    scroller.wheelOffset = offset;
    scroller.wheelRevision = lastRevision;
    scheduleMove({ type: 'scroll', id: scroller.node.id, x: offset.x, y: offset.y });
  }, { passive: false });

  document.getElementById('keyboard-return').addEventListener('click', (event) => {
    const id = Number(event.currentTarget.dataset.view);
    if (id) send({ type: 'return', id });
  });

  // ---- the device's own buttons

  document.getElementById('home').addEventListener('click', () => send({ type: 'home' }));

  document.getElementById('url-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const url = document.getElementById('url-field').value.trim();
    if (url) send({ type: 'openURL', url });
  });

  document.getElementById('notification-form').addEventListener('submit', (event) => {
    event.preventDefault();
    let userInfo;
    try {
      userInfo = JSON.parse(document.getElementById('notification-info').value || '{}');
    } catch (error) {
      showMessage('The user information is not JSON');
      return;
    }
    if (userInfo === null || typeof userInfo !== 'object' || Array.isArray(userInfo)) {
      showMessage('The user information must be a JSON object');
      return;
    }
    const text = document.getElementById('notification-body').value;
    // The text is the reminder's, where the program reads it; a key given in the JSON wins.
    send({ type: 'localNotification', alertBody: text, userInfo: { [REMINDER_TEXT_KEY]: text, ...userInfo } });
  });

  const plugged = document.getElementById('plugged');
  const level = document.getElementById('battery-level');
  function batteryChanged() {
    const fraction = Number(level.value) / 100;
    document.getElementById('battery-output').textContent = `${level.value}%`;
    const state = !plugged.checked ? 'unplugged' : fraction >= 1 ? 'full' : 'charging';
    showBattery(state, fraction);
    send({ type: 'battery', state, level: fraction });
  }
  plugged.addEventListener('change', batteryChanged);
  level.addEventListener('change', batteryChanged);

  function showBattery(state, fraction) {
    document.getElementById('status-battery-text').textContent = `${Math.round(fraction * 100)}%`;
    document.getElementById('status-battery-fill').style.width = `${fraction * 100}%`;
    document.getElementById('status-battery').classList.toggle('charging', state === 'charging');
  }

  // ---- sound and vibration

  let audio = null;
  function play(event) {
    soundEl.textContent = event.kind === 'vibration' ? 'Vibration' : `Sound ${event.id}`;
    soundEl.dataset.count = String(Number(soundEl.dataset.count || 0) + 1);
    clearTimeout(play.timer);
    play.timer = setTimeout(() => { soundEl.textContent = ''; }, 2000);
    if (event.kind === 'vibration') {
      if (navigator.vibrate) navigator.vibrate(300);
      deviceEl.classList.remove('shake');
      void deviceEl.offsetWidth;
      deviceEl.classList.add('shake');
      return;
    }
    if (event.url) {
      fetchBlobURL(event.url).then((url) => {
        const sound = new Audio(url);
        sound.addEventListener('ended', () => URL.revokeObjectURL(url));
        return sound.play();
      }).catch(() => {});
      return;
    }
    // The system's own sounds: a short tone (browsers play it once the person has used the page).
    try {
      audio = audio || new AudioContext();
      const oscillator = audio.createOscillator();
      const gain = audio.createGain();
      oscillator.frequency.value = 660 + (event.id % 8) * 60;
      gain.gain.setValueAtTime(0.15, audio.currentTime);
      gain.gain.exponentialRampToValueAtTime(0.001, audio.currentTime + 0.15);
      oscillator.connect(gain).connect(audio.destination);
      oscillator.start();
      oscillator.stop(audio.currentTime + 0.16);
    } catch (error) {
      // No audio here: the panel still shows the sound.
    }
  }

  // ---- the clock of the status bar

  function tick() {
    const now = new Date();
    document.getElementById('status-time').textContent =
      `${now.getHours()}:${String(now.getMinutes()).padStart(2, '0')}`;
  }
  tick();
  setInterval(tick, 10000);
  showBattery('full', 1);
  if (token) connect();
  else endConnection('Open the address the program printed when it started');
})();
