// Stands in for the page when the launcher is built without it: shows the window and what `info` answers.
const host = window.__VL__;
if (host) {
  host.invoke('info', {}).then(
    (info) => { document.getElementById('info').textContent = `${info.name} — ${info.root}`; },
    (err) => { document.getElementById('info').textContent = JSON.stringify(err); },
  );
  host.window.show().then(() => host.window.setFocus());
}
