// Asks Pellorin for the NT domains and shows them. Names go in as text, never as markup:
// they come from the domain controller, not from us.
"use strict";

const source = "/cgi-bin/Pellorin";
const messages = {
  loading: "Loading…",
  unreachable:
    "The command-handler service could not be reached, so no domains can be listed. " +
    "Check that it runs, then retry.",
  empty: "No domains.",
};

function show(state, text, names) {
  document.body.dataset.state = state;
  document.getElementById("status").textContent = text;
  const list = document.getElementById("domains");
  list.replaceChildren(
    ...names.map((name) => {
      const item = document.createElement("li");
      item.textContent = name;
      return item;
    })
  );
}

function namesOf(doc) {
  const nodes = doc && doc.RESPONSE && doc.RESPONSE.NODES;
  if (!Array.isArray(nodes)) {
    throw new Error("the answer has no list of domains");
  }
  return nodes.map((node) => String(node.NAME));
}

async function load() {
  const retry = document.getElementById("retry");
  retry.disabled = true;
  show("loading", messages.loading, []);
  try {
    const response = await fetch(source, { cache: "no-store" });
    if (!response.ok) {
      throw new Error("the server answered " + response.status + " " + response.statusText);
    }
    const doc = JSON.parse(await response.text());
    if (!doc.ERROR || doc.ERROR.ERROR_CODE !== 0) {
      show("error", messages.unreachable, []);
      return;
    }
    const names = namesOf(doc);
    const count = names.length === 1 ? "1 domain" : names.length + " domains";
    show("loaded", names.length ? count : messages.empty, names);
  } catch (e) {
    show("error", "The domains could not be loaded: " + e.message + ".", []);
  } finally {
    retry.disabled = false;
  }
}

document.getElementById("retry").addEventListener("click", load);
load();
