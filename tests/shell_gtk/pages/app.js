// Stand-in main page for the backend test: proves that a script of our own
// origin runs and that HostBridge is there before it.
window.appJsRan = true;
window.bridgeAtStart = typeof window.HostBridge === 'object';
document.getElementById('state').textContent = 'ready';
