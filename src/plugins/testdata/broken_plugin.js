// A plug-in stand-in that cannot start: it says why and exits before reporting itself ready.
console.log(JSON.stringify({ level: 'error', msg: 'missing configuration' }));
process.exit(3);
