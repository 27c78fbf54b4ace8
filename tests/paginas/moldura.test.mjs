// Both pages load under the application's security policy, with no error and no inline code.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ctx, prepararNavegador, abrirPagina, infoPadrao, chamadas } from './ajuda.mjs';

prepararNavegador();

for (const endereco of ['index.html', 'configurar.html#passos']) {
  test(`${endereco} carrega sob a política, sem erros, e pede info`, async () => {
    const { pagina, erros } = await abrirPagina(ctx.navegador, ctx.servidor.url, endereco, {
      info: { valor: infoPadrao() },
    });
    await pagina.waitForFunction(() => window.__ponte.chamadas.some((c) => c.nome === 'info'));
    assert.ok((await chamadas(pagina)).some((c) => c.nome === 'info'));
    // An inline script added at run time is refused by the policy.
    const bloqueado = await pagina.evaluate(() => new Promise((ok) => {
      document.addEventListener('securitypolicyviolation', () => ok(true), { once: true });
      const s = document.createElement('script');
      s.textContent = 'window.__rodou = true';
      document.body.append(s);
      // An inline script that is let through runs at once, on insertion: no timer needed to
      // tell that the event will not come.
      if (window.__rodou === true) ok(false);
    }));
    assert.equal(bloqueado, true);
    assert.equal(await pagina.evaluate(() => window.__rodou), undefined);
    assert.deepEqual(erros.filter((e) => !/Content Security Policy/.test(e)), []);
    await pagina.context().close();
  });
}
