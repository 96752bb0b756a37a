// Building the page's elements: every text given is put in as text (textContent), never as markup.

// el('td', {className: 'x'}, 'text', child, ...): properties are set on the
// element (never innerHTML), children are nodes or texts.
export function el(tag, properties = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(properties)) {
    if (name === 'innerHTML' || name === 'outerHTML') throw new Error('markup is never set from data');
    if (name.startsWith('aria-') || name.startsWith('data-')) node.setAttribute(name, value);
    else node[name] = value;
  }
  for (const child of children) node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  return node;
}

export function byId(id) {
  return document.getElementById(id);
}

export function clear(node) {
  node.replaceChildren();
}
